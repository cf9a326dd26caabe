// The image's string and memory routines (they replace the C library's in
// this test binary, so every call below reaches them).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

// The image's routines under names of their own, bound to the symbols that
// lib/string.cpp defines (the C++ library's overloads of some of them would
// otherwise stand in the way).
extern "C" {
size_t image_strlen(const char *) __asm__("strlen");
size_t image_strnlen(const char *, size_t) __asm__("strnlen");
void *image_memset(void *, int, size_t) __asm__("memset");
void *image_memcpy(void *, const void *, size_t) __asm__("memcpy");
void *image_memmove(void *, const void *, size_t) __asm__("memmove");
int image_memcmp(const void *, const void *, size_t) __asm__("memcmp");
void *image_memchr(const void *, int, size_t) __asm__("memchr");
int image_strcmp(const char *, const char *) __asm__("strcmp");
char *image_strchr(const char *, int) __asm__("strchr");
char *image_strrchr(const char *, int) __asm__("strrchr");
}

namespace {

// Calls through volatile pointers so the compiler cannot fold them into builtins.
template <typename F>
F *opaque(F *f) {
    F *volatile p = f;
    return p;
}

struct move_case {
    const char *name;
    size_t to, from, count;
    const char *expected;
};

void PrintTo(const move_case &c, std::ostream *os) { *os << c.name; }

class MemmoveTest : public testing::TestWithParam<move_case> {};

TEST_P(MemmoveTest, OverlappingRangesEndUpRight) {
    const move_case &c = GetParam();
    char buffer[] = "abcdef";
    void *result = opaque(image_memmove)(buffer + c.to, buffer + c.from, c.count);
    EXPECT_EQ(result, buffer + c.to);
    EXPECT_STREQ(buffer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemmoveTest,
    testing::Values(move_case{"down", 0, 2, 4, "cdefef"}, move_case{"up", 2, 0, 4, "ababcd"},
                    move_case{"same", 1, 1, 4, "abcdef"}, move_case{"apart_up", 4, 0, 2, "abcdab"},
                    move_case{"none", 0, 3, 0, "abcdef"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Memmove, UpwardCopyGoesFromTheLastByteDown) {
    // A source that is itself overwritten shows the order: with an upward
    // copy by one byte, a descending copy shifts the text, an ascending one
    // would smear the first byte.
    char buffer[] = "12345";
    opaque(image_memmove)(buffer + 1, buffer, 3);
    EXPECT_STREQ(buffer, "11235");
}

TEST(Memcpy, CopiesEveryLengthExactlyAndNoMore) {
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
        std::array<unsigned char, 40> source{}, dest{};
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i + 1);
        dest.fill(0xee);
        EXPECT_EQ(opaque(image_memcpy)(dest.data() + 1, source.data() + 3, n), dest.data() + 1);
        for (size_t i = 0; i < dest.size(); ++i) {
            const bool inside = i >= 1 && i < 1 + n;
            EXPECT_EQ(dest[i], inside ? source[i + 2] : 0xee) << "n=" << n << " i=" << i;
        }
    }
}

TEST(Memcpy, ReadsEachByteBeforeWritingTheNext) {
    // Copying onto itself one byte down must behave like memmove's downward case.
    char buffer[] = "abcdefghijklmnopq";
    opaque(image_memcpy)(buffer, buffer + 1, 16);
    EXPECT_STREQ(buffer, "bcdefghijklmnopqq");
}

struct compare_case {
    const char *a;
    const char *b;
    size_t count;
    int expected;
};

TEST(Memcmp, ReturnsTheUnsignedDifferenceOfTheFirstUnequalByte) {
    const compare_case cases[] = {
        {"\x80", "\x01", 1, 127}, {"\x01", "\x80", 1, -127}, {"\x01", "\x80", 0, 0},
        {"abc", "abd", 3, -1},    {"abc", "abd", 2, 0},      {"\xff", "\x00", 1, 255},
    };
    for (const auto &c : cases) EXPECT_EQ(opaque(image_memcmp)(c.a, c.b, c.count), c.expected) << c.a;
}

TEST(Strcmp, ComparesUpToAndIncludingTheTerminator) {
    EXPECT_EQ(opaque(image_strcmp)("a", "ab"), -98);
    EXPECT_EQ(opaque(image_strcmp)("ab", "a"), 98);
    EXPECT_EQ(opaque(image_strcmp)("same", "same"), 0);
    EXPECT_EQ(opaque(image_strcmp)("", ""), 0);
    EXPECT_EQ(opaque(image_strcmp)("\xe9", "e"), 0xe9 - 'e');  // unsigned bytes
}

TEST(Strchr, FindsTheFirstMatchOrTheTerminator) {
    const char text[] = "hello AA";
    EXPECT_EQ(opaque(image_strchr)(text, 'l'), text + 2);
    EXPECT_EQ(opaque(image_strchr)(text, 0), text + 8);
    EXPECT_EQ(opaque(image_strchr)(text, 0x141), text + 6);
    EXPECT_EQ(opaque(image_strchr)(text, 'z'), nullptr);
}

TEST(Strrchr, FindsTheLastMatchOrTheTerminator) {
    const char text[] = "hello AA";
    EXPECT_EQ(opaque(image_strrchr)(text, 'l'), text + 3);
    EXPECT_EQ(opaque(image_strrchr)(text, 0), text + 8);
    EXPECT_EQ(opaque(image_strrchr)(text, 0x141), text + 7);
    EXPECT_EQ(opaque(image_strrchr)(text, 'z'), nullptr);
}

TEST(Memchr, SearchesTheLowByteWithinTheCount) {
    const unsigned char area[] = {1, 0xff, 3, 0xff};
    EXPECT_EQ(opaque(image_memchr)(area, 0x1ff, 4), area + 1);
    EXPECT_EQ(opaque(image_memchr)(area, 3, 2), nullptr);
    EXPECT_EQ(opaque(image_memchr)(area, 3, 3), area + 2);
    EXPECT_EQ(opaque(image_memchr)(area, 1, 0), nullptr);
}

TEST(Memset, StoresTheLowByteAndReturnsTheDestination) {
    unsigned char area[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(opaque(image_memset)(area + 1, 0x1ff, 4), area + 1);
    const unsigned char expected[6] = {9, 0xff, 0xff, 0xff, 0xff, 9};
    EXPECT_EQ(std::memcmp(area, expected, 6), 0);
}

TEST(Strlen, CountsBytesBeforeTheTerminator) {
    EXPECT_EQ(opaque(image_strlen)(""), 0u);
    EXPECT_EQ(opaque(image_strlen)("abc\0def"), 3u);
}

TEST(Strnlen, NeverReadsAtOrPastTheLimit) {
    // Four bytes without a terminator just before a page that may not be
    // read: a read at the limit would fault.
    const long page = sysconf(_SC_PAGESIZE);
    auto *area = static_cast<char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    char *text = area + page - 4;
    std::memcpy(text, "abcd", 4);
    EXPECT_EQ(opaque(image_strnlen)(text, 4), 4u);
    EXPECT_EQ(opaque(image_strnlen)(text, 2), 2u);
    EXPECT_EQ(opaque(image_strnlen)(area + page, 0), 0u);  // a limit of 0 reads nothing
    EXPECT_EQ(opaque(image_strnlen)("ab", 10), 2u);
    munmap(area, 2 * page);
}

}  // namespace
