// The decompressor's bump heap.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "boot/heap.h"
#include "data_section_fixture.h"

namespace {

class Heap : public testing::Test {
protected:
    // A heap whose start is deliberately not word aligned.
    alignas(8) std::array<uint8_t, 260> storage{};
    boot::address start = reinterpret_cast<boot::address>(storage.data()) + 1;
    boot::address end = start + 256;

    void SetUp() override {
        test::reset_data_section();
        test::globals.heap_start = start;
        test::globals.heap_end = end;
    }
    static boot::address at(void *p) { return reinterpret_cast<boot::address>(p); }
    static boot::address word_above(boot::address a) { return (a + 3) & ~boot::address{3}; }
};

TEST_F(Heap, BlocksAreWordAlignedAndFollowEachOther) {
    void *first = heap_alloc(5);
    void *second = heap_alloc(3);
    EXPECT_EQ(at(first), word_above(start));
    EXPECT_EQ(at(second), word_above(at(first) + 5));
    EXPECT_EQ(test::globals.heap_live_blocks, 2);
}

TEST_F(Heap, ZeroByteRequestIsALiveBlock) {
    void *block = heap_alloc(0);
    EXPECT_EQ(at(block), word_above(start));
    EXPECT_EQ(test::globals.heap_live_blocks, 1);
}

TEST_F(Heap, NegativeSizeChangesNothing) {
    heap_alloc(8);
    const boot::address next = test::globals.heap_next;
    EXPECT_EQ(heap_alloc(-1), nullptr);
    EXPECT_EQ(test::globals.heap_next, next);
    EXPECT_EQ(test::globals.heap_live_blocks, 1);
}

TEST_F(Heap, TheLastByteIsNeverHandedOut) {
    const boot::address first = word_above(start);
    const int32_t room = static_cast<int32_t>(end - first);
    EXPECT_EQ(heap_alloc(room), nullptr) << "a block ending exactly at heap_end";
    EXPECT_EQ(test::globals.heap_live_blocks, 0);
    test::globals.heap_next = 0;  // start over, as after the zero fill
    EXPECT_EQ(at(heap_alloc(room - 1)), first) << "a block ending one byte earlier";
}

TEST_F(Heap, AfterAFailureEveryRequestFailsUntilAllBlocksAreFreed) {
    void *kept = heap_alloc(16);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(heap_alloc(1000), nullptr);
    EXPECT_EQ(heap_alloc(1), nullptr);
    heap_free(kept);
    EXPECT_EQ(at(heap_alloc(1)), word_above(start));
}

TEST_F(Heap, FreeingTheLastLiveBlockReclaimsTheWholeHeapInAnyOrder) {
    void *a = heap_alloc(10);
    void *b = heap_alloc(10);
    void *c = heap_alloc(10);
    heap_free(b);
    heap_free(a);
    void *d = heap_alloc(1);
    EXPECT_NE(at(d), word_above(start)) << "while c lives, freed blocks are not reused";
    heap_free(c);
    heap_free(d);
    EXPECT_EQ(test::globals.heap_live_blocks, 0);
    EXPECT_EQ(test::globals.heap_next, start);
    EXPECT_EQ(at(heap_alloc(1)), word_above(start));
}

// The image's addresses are 32 bits wide and its heap may lie above
// 0x80000000, where block + size of a large request wraps below heap_end.
// Here the same wrap happens at the top of the host's address space.
TEST(HeapAtTheTop, ARequestThatWouldWrapIsRefusedAndFillsTheHeap) {
    test::reset_data_section();
    const boot::address end = std::numeric_limits<boot::address>::max() - 0xfff;
    test::globals.heap_start = end - 0x10000;
    test::globals.heap_end = end;
    void *first = heap_alloc(16);
    EXPECT_EQ(reinterpret_cast<boot::address>(first), test::globals.heap_start);
    EXPECT_EQ(heap_alloc(std::numeric_limits<int32_t>::max()), nullptr);
    EXPECT_EQ(test::globals.heap_live_blocks, 1);
    EXPECT_EQ(test::globals.heap_next, end) << "the next block would lie outside the heap";
    EXPECT_EQ(heap_alloc(1), nullptr);
}

// A heap that ends exactly at the top of the address space (4 GiB in the
// image): heap_end wraps to 0, and the heap still grants what fits in it.
TEST(HeapAtTheTop, AHeapEndingAtTheTopGrantsWhatFits) {
    test::reset_data_section();
    const boot::address size = 0x10000;
    test::globals.heap_start = boot::address{0} - size;
    test::globals.heap_end = 0;
    void *first = heap_alloc(16);
    EXPECT_EQ(reinterpret_cast<boot::address>(first), test::globals.heap_start);
    void *last = heap_alloc(static_cast<int32_t>(size - 16 - 1));
    EXPECT_EQ(reinterpret_cast<boot::address>(last), test::globals.heap_start + 16) << "up to the last byte but one";
    EXPECT_EQ(test::globals.heap_live_blocks, 2);
    EXPECT_EQ(heap_alloc(0), nullptr) << "the last byte is never handed out";
    EXPECT_EQ(heap_alloc(1), nullptr) << "a refused request leaves the heap full";
    heap_free(first);
    heap_free(last);
    EXPECT_EQ(reinterpret_cast<boot::address>(heap_alloc(1)), test::globals.heap_start);
}

}  // namespace
