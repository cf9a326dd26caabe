// The kernel command line built from the UTF-16 load options.
#include <string>

#include "stub/command_line.h"
#include "tests/host/stub/stub_test.h"

namespace {

using stub_test::StubTest;
using test_firmware::Service;

class CommandLine : public StubTest {
 protected:
  struct Built {
    std::string text;
    int32_t size;
  };

  // Builds the command line and checks the block it comes in: loader data,
  // exactly the size reported, NUL-terminated at its end.
  Built build() {
    int32_t size = -7;
    char *line = stub::build_command_line(&firmware.loaded_image(), &size);
    EXPECT_NE(line, nullptr);
    if (line == nullptr) return {"", size};
    const auto block = firmware.pool().block(line);
    EXPECT_TRUE(block.has_value());
    if (block) {
      EXPECT_EQ(block->type, efi::MemoryType::LOADER_DATA);
      EXPECT_EQ(block->size, static_cast<size_t>(size));
    }
    EXPECT_EQ(line[size - 1], '\0');
    return {std::string(line), size};
  }

  static std::string too_long(int cut) {
    return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(cut) + " bytes\r\n";
  }
};

TEST_F(CommandLine, AbsentOrTooShortOptionsGiveTheEmptyLine) {
  firmware.clear_load_options();
  EXPECT_EQ(build().text, "");
  firmware.set_load_options_bytes({});
  EXPECT_EQ(build().size, 1);
  firmware.set_load_options_bytes({'a'});
  const Built one_byte = build();
  EXPECT_EQ(one_byte.text, "");
  EXPECT_EQ(one_byte.size, 1);
  EXPECT_EQ(console(), "");
}

TEST_F(CommandLine, Conversion) {
  struct Case {
    const char *name;
    std::u16string options;
    std::string line;
  };
  const Case cases[] = {
      {"plain", u"console=serial0 root=disk0", "console=serial0 root=disk0"},
      {"NUL ends the text", std::u16string(u"ab\0cd", 5), "ab"},
      {"line feed ends the text", u"ab\ncd", "ab"},
      {"carriage return stays", u"ab\r\ncd", "ab\r"},
      {"terminated", std::u16string(u"quiet\0", 6), "quiet"},
      {"quotes stay", u"a=\"b c\"", "a=\"b c\""},
      {"two and three bytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", {0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
      {"high surrogate last is dropped", {'a', 0xd83d}, "a"},
      {"high surrogate then other", {0xd83d, 'b'}, "\xef\xbf\xbd" "b"},
      {"lone low surrogate", {'a', 0xde00, 'b'}, "a\xef\xbf\xbd" "b"},
      // A lone high surrogate that ends the text is left out, so that the
      // block's size stays the text's length + 1.
      {"high surrogate before NUL", {'a', 0xd800, 0, 'b'}, "a"},
      {"high surrogate before line feed", {'a', 0xd800, '\n', 'b'}, "a"},
      {"two high surrogates before NUL", {0xd800, 0xd801, 0}, "\xef\xbf\xbd"},
      {"no-break space stays", u"x\u00a0quiet", "x\xc2\xa0quiet"},
  };
  for (const Case &c : cases) {
    firmware.set_load_options(c.options);
    const Built built = build();
    EXPECT_EQ(built.text, c.line) << c.name;
    EXPECT_EQ(built.size, static_cast<int32_t>(c.line.size() + 1)) << c.name;
  }
  EXPECT_EQ(console(), "");
}

TEST_F(CommandLine, OddByteIsIgnored) {
  firmware.set_load_options_bytes({'o', 0, 'k', 0, 'x'});
  EXPECT_EQ(build().text, "ok");
}

TEST_F(CommandLine, LengthLimit) {
  // 1023 bytes are taken whole.
  const std::u16string limit = u"a " + std::u16string(1021, u'x');
  firmware.set_load_options(limit);
  const Built whole = build();
  EXPECT_EQ(whole.text.size(), 1023u);
  EXPECT_EQ(whole.size, 1024);
  EXPECT_EQ(console(), "");

  // One more byte cuts at the last white space.
  firmware.set_load_options(limit + u"y");
  const Built cut = build();
  EXPECT_EQ(cut.text, "a");
  EXPECT_EQ(cut.size, 2);
  EXPECT_EQ(console(), too_long(1));
}

TEST_F(CommandLine, ThreeByteCharacterCrossingTheLimit) {
  // 1022 bytes are fine; a three-byte character would make 1025.
  const std::u16string start = u"one two " + std::u16string(1014, u'x');
  firmware.set_load_options(start + u"\u20ac");
  EXPECT_EQ(build().text, "one two");
  EXPECT_EQ(console(), too_long(7));

  firmware.con_out().clear();
  firmware.set_load_options(start + u"\u00e9");  // 1024 bytes
  EXPECT_EQ(build().text, "one two");
  EXPECT_EQ(console(), too_long(7));
}

TEST_F(CommandLine, CutSkipsWhiteSpaceInsideQuotes) {
  // The limit falls inside a quoted value: the cut lands before the quote's
  // token, not on the blanks inside it.
  const std::u16string options = u"keep this opt=\"a b c " + std::u16string(1100, u'x') + u"\" tail";
  firmware.set_load_options(options);
  EXPECT_EQ(build().text, "keep this");
  EXPECT_EQ(console(), too_long(9));
}

TEST_F(CommandLine, CutAfterClosedQuotes) {
  const std::u16string options = u"q=\"a b\" " + std::u16string(1100, u'z');
  firmware.set_load_options(options);
  EXPECT_EQ(build().text, "q=\"a b\"");
}

TEST_F(CommandLine, NoWhiteSpaceOutsideQuotesGivesTheEmptyLine) {
  firmware.set_load_options(std::u16string(1500, u'x'));
  const Built built = build();
  EXPECT_EQ(built.text, "");
  EXPECT_EQ(built.size, 1);
  EXPECT_EQ(console(), too_long(0));

  firmware.con_out().clear();
  firmware.set_load_options(u"\"" + std::u16string(600, u' ') + std::u16string(600, u'y'));
  EXPECT_EQ(build().text, "");
  EXPECT_EQ(console(), too_long(0));
}

TEST_F(CommandLine, CutIsCountedInBytes) {
  // Multi-byte characters count with their UTF-8 length in the cut point.
  const std::u16string options = u"\u00e9\u00e9 " + std::u16string(1100, u'w');
  firmware.set_load_options(options);
  EXPECT_EQ(build().text, "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(console(), too_long(4));
}

TEST_F(CommandLine, UnpairedHighSurrogateBeforeTheCut) {
  // The cut ends the text just after a lone high surrogate, which the
  // formatter does not take with only its own 3 bytes of room: it is left
  // out of the block and of the reported length too.
  const std::u16string options = std::u16string{'a', 0xd800, ' '} + std::u16string(1100, u'v');
  firmware.set_load_options(options);
  const Built built = build();
  EXPECT_EQ(built.text, "a");
  EXPECT_EQ(built.size, 2);
  EXPECT_EQ(console(), too_long(1));
}

TEST_F(CommandLine, AllocationFailure) {
  firmware.set_load_options(u"quiet");
  firmware.inject({.service = Service::ALLOCATE_POOL, .status = efi::Status::OUT_OF_RESOURCES});
  int32_t size = -7;
  EXPECT_EQ(stub::build_command_line(&firmware.loaded_image(), &size), nullptr);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(console(), "");
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(CommandLine, AdjustLoadOptionsKeepsThem) {
  const char16_t options[] = u"abc";
  const char16_t *pointer = options;
  uint32_t size = 6;
  stub::adjust_load_options(&pointer, &size);
  EXPECT_EQ(pointer, options);
  EXPECT_EQ(size, 6u);
}

}  // namespace
