// The XZ wrapper and the decompressor driver over real streams made by
// xz-utils (see CMakeLists.txt), decoded by the image's own code.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/decompressor.h"
#include "data_section_fixture.h"
#include "xz.h"

namespace {

// A file that cannot be opened only records a non-fatal failure here: the caller goes on with an
// empty vector, so later failures in the same test may follow from this one.
std::vector<uint8_t> read_fixture(const std::string &name) {
    std::ifstream in(std::string(TOVIX_XZ_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the error callback saw, and the heap's state at that moment.
struct report {
    std::vector<std::string> messages;
    // Starts at -1 so that a check for 0 live blocks fails unless the callback has run.
    int32_t live_blocks_at_report = -1;
    bool heap_reset_at_report = false;
};
// Global because the error callback receives nothing but the message; use_heap clears it before
// each fixture test.
report last_report;

// Samples the heap globals while the error is being reported, since their state after the call
// could be different. Messages are appended, not replaced, so that a second report shows up in the
// count.
void record_error(const char *message) {
    last_report.messages.emplace_back(message);
    last_report.live_blocks_at_report = test::globals.heap_live_blocks;
    last_report.heap_reset_at_report = test::globals.heap_next == test::globals.heap_start;
}

// Owns the buffers that the decoder's globals point into by raw address. Member order matters:
// output takes its size from plain, so plain has to be declared, and thereby initialised, first.
class XzWrapper : public testing::Test {
protected:
    std::vector<uint8_t> heap = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> plain = read_fixture("plain.bin");
    // 4096 bytes longer than the plain data and filled with 0xaa, so that a write just past the
    // end of the plain data changes a known value.
    std::vector<uint8_t> output = std::vector<uint8_t>(plain.size() + 4096, 0xaa);

    void SetUp() override { use_heap(heap.size()); }
    // Sets the bounds after the data section reset; heap_end is exclusive. The size may be less
    // than the heap vector's, to starve the decoder, but must not exceed it. A test may call this
    // again to replace the bounds from SetUp.
    void use_heap(size_t size) {
        test::reset_data_section();
        test::globals.heap_start = reinterpret_cast<boot::address>(heap.data());
        test::globals.heap_end = test::globals.heap_start + size;
        last_report = {};
    }
    // The callback returns here, so a failure comes back as the return value; the unpack_kernel
    // tests below use callbacks that throw instead.
    int32_t decode(const std::vector<uint8_t> &input) {
        return unpack_xz_payload(input.data(), input.size(), output.data(), output.size(), record_error);
    }
    // A stream as the image carries it: followed by its length word.
    std::vector<uint8_t> payload(const std::string &name) {
        std::vector<uint8_t> p = read_fixture(name);
        // Least significant byte first: 300000 bytes, 0x000493e0, are appended as e0 93 04 00.
        for (int shift = 0; shift < 32; shift += 8) p.push_back(static_cast<uint8_t>(plain.size() >> shift));
        return p;
    }
};

TEST_F(XzWrapper, StreamFollowedByItsLengthWordDecodes) {
    // The input size passed on includes the four length bytes, so the decoder has to accept data
    // after the end of the stream.
    EXPECT_EQ(decode(payload("good.xz")), 0);
    EXPECT_TRUE(last_report.messages.empty());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), output.begin()));
    EXPECT_EQ(output[plain.size()], 0xaa) << "nothing written past the kernel";
    EXPECT_EQ(test::globals.heap_live_blocks, 0);
}

TEST_F(XzWrapper, StreamWithoutIntegrityCheckDecodes) {
    EXPECT_EQ(decode(payload("none.xz")), 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), output.begin()));
}

struct damage_case {
    const char *name;
    const char *fixture;
    // Changes a good stream into a bad one.
    void (*damage)(std::vector<uint8_t> &stream);
    const char *message;
};

// These streams go in without a length word. The footer is 12 bytes, so cutting 3 leaves the
// compressed data and the index whole and tests that the end of the stream is still required. The
// last two cases are intact streams that use features this decoder rejects.
const damage_case damage_cases[] = {
    {"wrong_magic", "good.xz", [](std::vector<uint8_t> &s) { s[0] = 'X'; },
     "Input is not in the XZ format (wrong magic bytes)"},
    {"flipped_byte_in_data", "good.xz", [](std::vector<uint8_t> &s) { s[s.size() / 2] ^= 0x10; },
     "XZ-compressed data is corrupt"},
    {"truncated", "good.xz", [](std::vector<uint8_t> &s) { s.resize(s.size() / 2); },
     "XZ-compressed data is corrupt"},
    {"truncated_in_footer", "good.xz", [](std::vector<uint8_t> &s) { s.resize(s.size() - 3); },
     "XZ-compressed data is corrupt"},
    {"crc64_check", "crc64.xz", [](std::vector<uint8_t> &) {},
     "Input was encoded with settings that are not supported by this XZ decoder"},
    {"x86_filter", "x86.xz", [](std::vector<uint8_t> &) {},
     "Input was encoded with settings that are not supported by this XZ decoder"},
};

void PrintTo(const damage_case &c, std::ostream *os) { *os << c.name; }

// XzWrapper already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class XzDamage : public XzWrapper, public testing::WithParamInterface<damage_case> {};

TEST_P(XzDamage, IsReportedOnceWithAnEmptyHeap) {
    const damage_case &c = GetParam();
    std::vector<uint8_t> stream = read_fixture(c.fixture);
    c.damage(stream);
    EXPECT_EQ(decode(stream), -1);
    // Fatal, because the next line indexes the first message.
    ASSERT_EQ(last_report.messages.size(), 1u);
    EXPECT_EQ(last_report.messages[0], c.message);
    EXPECT_EQ(last_report.live_blocks_at_report, 0);
    EXPECT_TRUE(last_report.heap_reset_at_report);
}

INSTANTIATE_TEST_SUITE_P(Streams, XzDamage, testing::ValuesIn(damage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(XzWrapper, HeapTooSmallForTheDecoderState) {
    // Replaces the 64 KiB bounds from SetUp with the first 4 KiB of the same vector.
    use_heap(4096);
    EXPECT_EQ(decode(payload("good.xz")), -1);
    ASSERT_EQ(last_report.messages.size(), 1u);
    EXPECT_EQ(last_report.messages[0], "XZ decompressor ran out of memory");
}

TEST_F(XzWrapper, CrcTableIsTheReflectedIeeeTable) {
    // Run only for the table it leaves in the globals; the result of decoding is checked in other
    // tests.
    decode(payload("good.xz"));
    EXPECT_EQ(test::globals.crc32_table[0], 0u);
    EXPECT_EQ(test::globals.crc32_table[1], 0x77073096u);
    EXPECT_EQ(test::globals.crc32_table[255], 0x2d02ef8du);
}

// The CRC takes whole words where it can: the standard check value must come
// out at every alignment of the input and however a caller splits it, so
// that the bytes before the first word boundary and the tail are covered.
TEST(Crc32, CheckValueAtEveryAlignmentAndSplit) {
    test::reset_data_section();
    // This test has no fixture, so it builds the lookup table itself before the first xz_crc32
    // call.
    xz_crc32_init();
    const std::string check = "123456789";
    for (size_t offset = 0; offset < 4; ++offset) {
        alignas(4) uint8_t buffer[16] = {};
        std::copy(check.begin(), check.end(), buffer + offset);
        const uint8_t *p = buffer + offset;
        // Both ends are included: at split 0 and split 9 one of the two calls gets no bytes and
        // must pass the CRC through unchanged.
        for (size_t split = 0; split <= check.size(); ++split) {
            // The inner call's result seeds the outer one. With offset 1 and split 3, the first
            // call covers the three bytes before the word boundary and the second starts exactly
            // on it.
            const uint32_t crc = xz_crc32(p + split, check.size() - split, xz_crc32(p, split, 0));
            EXPECT_EQ(crc, 0xcbf43926u) << "offset " << offset << ", split at " << split;
        }
    }
}

TEST_F(XzWrapper, UnpackKernelRecordsItsArgumentsAndWritesTheKernel) {
    const std::vector<uint8_t> input = payload("good.xz");
    test::reset_data_section(input, record_error);
    const auto out = reinterpret_cast<uintptr_t>(output.data());
    const auto heap_start = reinterpret_cast<uintptr_t>(heap.data());
    // No output size is passed: the length word at the end of the input supplies it.
    EXPECT_EQ(unpack_kernel(out, heap_start, heap_start + heap.size(), 0x1234), 0);
    EXPECT_EQ(test::globals.kernel_output, out);
    EXPECT_EQ(test::globals.heap_start, heap_start);
    EXPECT_EQ(test::globals.heap_end, heap_start + heap.size());
    EXPECT_EQ(test::globals.machine_number, 0x1234u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), output.begin()));
    EXPECT_EQ(test::put_char_output, "Uncompressing Tovix... done, booting the kernel.\n");
    EXPECT_TRUE(last_report.messages.empty());
}

TEST_F(XzWrapper, UnpackKernelHandsFailuresToTheHaltRoutineOfThePointerTable) {
    std::vector<uint8_t> input = payload("good.xz");
    // Breaks the first magic byte only; the length word at the end stays valid.
    input[0] = 0;
    test::reset_data_section(input, [](const char *message) {
        // The image's halt routine never returns; this one leaves the test.
        record_error(message);
        // Recording comes first, because the throw leaves the callback and unwinds through
        // unpack_kernel to EXPECT_THROW.
        throw std::runtime_error(message);
    });
    const auto heap_start = reinterpret_cast<uintptr_t>(heap.data());
    EXPECT_THROW(unpack_kernel(reinterpret_cast<uintptr_t>(output.data()), heap_start,
                               heap_start + heap.size(), 0),
                 std::runtime_error);
    ASSERT_EQ(last_report.messages.size(), 1u);
    EXPECT_EQ(last_report.messages[0], "Input is not in the XZ format (wrong magic bytes)");
}

// An output block that ends at a page the process may not touch, so that a
// write past its end ends the test.
class guarded_output {
  public:
    explicit guarded_output(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds one for the guard. With 4096-byte pages, 300000 bytes
        // take 74 pages, 303104 bytes, and 307200 are mapped.
        mapped_ = (size + page - 1) / page * page + page;
        base_ = static_cast<uint8_t *>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        guard_ = base_ + mapped_ - page;
        EXPECT_EQ(mprotect(guard_, page, PROT_NONE), 0);
    }
    ~guarded_output() { munmap(base_, mapped_); }
    // Counts back from the guard page so that the block's last byte touches it. In the example
    // above the block starts 3104 bytes into the mapping, so the pointer is generally not
    // page-aligned.
    uint8_t *data() const { return guard_ - size_; }

  private:
    size_t size_;
    size_t mapped_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *guard_ = nullptr;
};

// The length word bounds the output: the kernel is written into a block of
// exactly that length, followed by the guard page.
struct length_case {
    const char *name;
    long short_by;  // how far the length word falls short of the stream's yield
    const char *message;  // null: decodes
};

void PrintTo(const length_case &c, std::ostream *os) { *os << c.name; }

class XzLength : public XzWrapper, public testing::WithParamInterface<length_case> {};

TEST_P(XzLength, TheLengthWordBoundsWhatIsWritten) {
    const length_case &c = GetParam();
    // The same length sizes the guarded block and fills the length word, so the first byte written
    // beyond the word's limit hits the guard page. A short_by of 4096 turns 300000 into 295904.
    const size_t length = plain.size() - static_cast<size_t>(c.short_by);
    std::vector<uint8_t> input = read_fixture("good.xz");
    for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<uint8_t>(length >> shift));
    const guarded_output kernel(length);
    test::reset_data_section(input, [](const char *message) {
        record_error(message);
        throw std::runtime_error(message);
    });
    const auto heap_start = reinterpret_cast<uintptr_t>(heap.data());
    const auto run = [&] {
        return unpack_kernel(reinterpret_cast<uintptr_t>(kernel.data()), heap_start, heap_start + heap.size(), 0);
    };
    if (c.message == nullptr) {
        EXPECT_EQ(run(), 0);
        // Reads plain.size() bytes from the block, which fits only because cases without a message
        // have a short_by of 0.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), kernel.data()));
        return;
    }
    EXPECT_THROW(run(), std::runtime_error);
    ASSERT_EQ(last_report.messages.size(), 1u);
    EXPECT_EQ(last_report.messages[0], c.message);
    // Sampled by record_error before the throw, so it shows that the decoder's blocks were
    // released before the error was reported.
    EXPECT_EQ(last_report.live_blocks_at_report, 0);
}

const length_case length_cases[] = {
    {"exact", 0, nullptr},
    {"one_byte_short", 1, "XZ-compressed data is corrupt"},
    {"4_kib_short", 4096, "XZ-compressed data is corrupt"},
};

INSTANTIATE_TEST_SUITE_P(Payloads, XzLength, testing::ValuesIn(length_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
