// The graphics items after "video=efifb:".
#include <string>

#include "stub/graphics_option.h"
#include "tests/host/stub/graphics_requests.h"
#include "tests/host/stub/stub_test.h"

// Found by argument lookup: the record lives in the global namespace.
static bool operator==(const graphics_option_record &a, const graphics_option_record &b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.pixel_format == b.pixel_format &&
         a.depth == b.depth;
}

static std::ostream &operator<<(std::ostream &out, const graphics_option_record &g) {
  return out << "{kind " << g.kind << ", mode/width " << g.width << ", height " << g.height << ", format "
             << g.pixel_format << ", depth " << +g.depth << "}";
}

namespace {

using stub_test::StubTest;

class GraphicsOption : public StubTest {};

constexpr graphics_option_record none{};

using stub_test::kind;
using stub_test::mode;
using stub_test::resolution;

TEST_F(GraphicsOption, Items) {
  struct Case {
    const char *text;
    graphics_option_record expected;
  };
  const Case cases[] = {
      {"", none},
      {"bogus", none},
      {",,", none},
      {"mode=", mode(0)},
      {"mode=,", mode(0)},
      {"mode=7", mode(7)},
      {"mode=0x10", mode(16)},
      {"mode=010", mode(8)},
      {"mode=08", none},
      {"mode=3x", none},
      {"mode=0x", none},
      {"mode=4294967297", mode(1)},
      {"Mode=1", none},
      {"1024x768", resolution(1024, 768)},
      {"1024x768-rgb", resolution(1024, 768, 0)},
      {"1024x768-bgr", resolution(1024, 768, 1)},
      {"1024x768-24", resolution(1024, 768, -1, 24)},
      {"1024x768-0", resolution(1024, 768)},
      {"1024x768-300", resolution(1024, 768, -1, 44)},
      {"0800x0600", resolution(800, 600)},
      {"1024X768", none},
      {"1024x", none},
      {"x768", none},
      {"1024x768-", none},
      {"1024x768-rgb24", none},
      {"1024x768-bgrx", none},
      {"1024x768-RGB", none},
      {"1024x768x", none},
      {"1024x-768", none},
      {"auto", kind(GRAPHICS_OPTION_AUTO)},
      {"auto,", kind(GRAPHICS_OPTION_AUTO)},
      {",auto", kind(GRAPHICS_OPTION_AUTO)},
      {"autox", none},
      {"Auto", none},
      {"list", kind(GRAPHICS_OPTION_LIST)},
      {"listing", none},
      {"list,bogus", kind(GRAPHICS_OPTION_LIST)},
      {"bogus,list", kind(GRAPHICS_OPTION_LIST)},
      {"mode=2,1024x768", resolution(1024, 768)},
      {"1024x768-32,auto", kind(GRAPHICS_OPTION_AUTO, resolution(1024, 768, -1, 32))},
      {"1024x768-rgb,mode=5", kind(GRAPHICS_OPTION_MODE, resolution(5, 768, 0))},
      {"mode=08,list", kind(GRAPHICS_OPTION_LIST)},
  };
  for (const Case &c : cases) {
    graphics_option = {};
    stub::parse_graphics_options(c.text);
    EXPECT_EQ(graphics_option, c.expected) << c.text;
  }
}

TEST_F(GraphicsOption, ItemsActOnTheRecordAcrossCalls) {
  stub::parse_graphics_options("800x600-bgr");
  stub::parse_graphics_options("bogus");
  EXPECT_EQ(graphics_option, resolution(800, 600, 1));
  stub::parse_graphics_options("list");
  EXPECT_EQ(graphics_option, kind(GRAPHICS_OPTION_LIST, resolution(800, 600, 1)));
}

TEST_F(GraphicsOption, StringHasPrefix) {
  EXPECT_EQ(stub::string_has_prefix("mode=1", "mode="), 1);
  EXPECT_EQ(stub::string_has_prefix("mod", "mode="), 0);
  EXPECT_EQ(stub::string_has_prefix("anything", ""), 1);
  EXPECT_EQ(stub::string_has_prefix("", ""), 1);
  EXPECT_EQ(stub::string_has_prefix("Mode=", "mode="), 0);
}

}  // namespace
