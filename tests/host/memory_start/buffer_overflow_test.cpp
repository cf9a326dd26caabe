// libfdt measures the strings of its string lists with a bounded strnlen
// whose bounds check ends in report_buffer_overflow("strnlen").
#include <gtest/gtest.h>

#include <libfdt.h>

#include <cstddef>
#include <ostream>
#include <string_view>

#include "report_doubles.h"
#include "tree_fixture.h"

extern "C" {
struct four_bytes {
    char text[4];
};
// strnlen_probe.c: strnlen over a four-byte object, compiled as libfdt is.
size_t measure_four_bytes(four_bytes bytes, size_t limit);
}

namespace {

struct measure_case {
    four_bytes bytes;
    size_t limit;
    size_t length;
};

void PrintTo(const measure_case &c, std::ostream *out) {
    *out << '"' << std::string_view(c.bytes.text, sizeof c.bytes.text) << "\" with limit " << c.limit;
}

class bounded_strnlen : public testing::TestWithParam<measure_case> {};

TEST_P(bounded_strnlen, measures_within_the_object) {
    const measure_case &c = GetParam();
    EXPECT_EQ(measure_four_bytes(c.bytes, c.limit), c.length);
}

INSTANTIATE_TEST_SUITE_P(texts, bounded_strnlen,
                         testing::Values(measure_case{{{'m', 'e', 'm', '\0'}}, 8, 3},    // NUL inside
                                         measure_case{{{'m', 'e', 'm', 'o'}}, 4, 4},     // bound at the end
                                         measure_case{{{'m', 'e', 'm', 'o'}}, 2, 2}));  // bound inside

TEST(bounded_strnlen_death, a_bound_past_the_object_reports_an_overflow) {
    EXPECT_EXIT(measure_four_bytes({{'m', 'e', 'm', 'o'}}, 8), testing::ExitedWithCode(halted_exit_code),
                "report_buffer_overflow\\(strnlen\\).*detected buffer overflow.*System halted");
}

// libfdt's own calls go through the same strnlen and keep their results.
TEST(libfdt_string_lists, are_measured_up_to_the_property_end) {
    const tree blob{"string-lists"};
    EXPECT_EQ(fdt_stringlist_count(blob.data(), 0, "compatible"), 2);
    int length = 0;
    const char *second = fdt_stringlist_get(blob.data(), 0, "compatible", 1, &length);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string_view(second, length), "tovix,board");
    EXPECT_EQ(fdt_stringlist_search(blob.data(), 0, "compatible", "tovix,board"), 1);
    // The last string runs into the property's end: libfdt refuses the list.
    EXPECT_EQ(fdt_stringlist_count(blob.data(), 0, "unterminated"), -FDT_ERR_BADVALUE);
}

}  // namespace
