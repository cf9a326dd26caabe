// The console writer and levelled messages, observed through the test
// firmware's captured OutputString calls.
#include <random>
#include <string>
#include <vector>

#include "stub/console.h"
#include "tests/host/stub/stub_test.h"

namespace {

using stub_test::StubTest;
using test_firmware::Injection;
using test_firmware::Service;

class Console : public StubTest {
 protected:
  std::u16string written() { return firmware.con_out().text(); }
  const std::vector<std::u16string> &calls() { return firmware.con_out().calls; }
};

TEST_F(Console, Utf8ToUtf16) {
  struct Case {
    const char *name;
    std::string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"line feed", "a\nb", u"a\r\nb"},
      {"carriage return kept", "a\r\nb", u"a\r\r\nb"},
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"three bytes", "\xe2\x82\xac", u"\u20ac"},
      {"four bytes", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
      {"largest code point", "\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff}},
      {"overlong", "\xc0\x80", {0x00c0, 0x0080}},
      {"overlong three bytes", "\xe0\x80\xaf", {0x00e0, 0x0080, 0x00af}},
      {"encoded surrogate", "\xed\xa0\x80", {0x00ed, 0x00a0, 0x0080}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {0x00f4, 0x0090, 0x0080, 0x0080}},
      {"cut at the end", "\xe2\x82", {0x00e2, 0x0082}},
      {"cut before ASCII", "\xe2\x82" "a", {0x00e2, 0x0082, 'a'}},
      {"lone continuation", "\x80" "a", {0x0080, 'a'}},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", {0x00f8, 0x0088, 0x0080, 0x0080, 0x0080}},
      {"byte 0xff", "\xff", {0x00ff}},
      {"lead then a new lead", "\xc3\xc3\xa9", {0x00c3, 0x00e9}},
      {"line feed inside a sequence", "\xe2\n\xac", {0x00e2, '\r', '\n', 0x00ac}},
  };
  for (const Case &c : cases) {
    firmware.con_out().clear();
    stub::console_write_utf8(c.input.c_str());
    EXPECT_EQ(written(), c.expected) << c.name;
  }
}

TEST_F(Console, ValidTextMatchesItsUtf16Encoding) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::u32string code_points;
    const int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) {
      char32_t c;
      switch (random() % 5) {
        case 0: c = U'\n'; break;
        case 1: c = 0x20 + random() % 0x5f; break;
        case 2: c = 0x80 + random() % 0x780; break;
        case 3: do c = 0x800 + random() % 0xf800; while (c >= 0xd800 && c <= 0xdfff); break;
        default: c = 0x10000 + random() % 0x100000; break;
      }
      code_points += c;
    }
    std::string utf8;
    std::u16string expected;
    for (char32_t c : code_points) {
      if (c == U'\n') expected += u'\r';
      if (c < 0x10000) {
        expected += static_cast<char16_t>(c);
      } else {
        expected += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
        expected += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
      }
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else if (c < 0x800) {
        utf8 += static_cast<char>(0xc0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      } else if (c < 0x10000) {
        utf8 += static_cast<char>(0xe0 | (c >> 12));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      } else {
        utf8 += static_cast<char>(0xf0 | (c >> 18));
        utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    firmware.con_out().clear();
    stub::console_write_utf8(utf8.c_str());
    ASSERT_EQ(written(), expected);
    // No call exceeds 127 units, and none ends inside a surrogate pair.
    for (const std::u16string &call : calls()) {
      ASSERT_LE(call.size(), 127u);
      ASSERT_FALSE(call.empty());
      ASSERT_FALSE(call.back() >= 0xd800 && call.back() <= 0xdbff);
      ASSERT_FALSE(call.back() == u'\r');
    }
  }
}

TEST_F(Console, Chunks) {
  stub::console_write_utf8(std::string(300, 'x').c_str());
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[0].size(), 126u);
  EXPECT_EQ(calls()[1].size(), 126u);
  EXPECT_EQ(calls()[2].size(), 48u);

  // With 125 units buffered, a four-byte character brings the chunk to 127.
  firmware.con_out().clear();
  stub::console_write_utf8((std::string(125, 'y') + "\xf0\x9f\x98\x80" "z").c_str());
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].size(), 127u);
  EXPECT_EQ(calls()[0].substr(125), (std::u16string{0xd83d, 0xde00}));
  EXPECT_EQ(calls()[1], u"z");

  // A line feed there becomes carriage return and line feed in one chunk.
  firmware.con_out().clear();
  stub::console_write_utf8((std::string(125, 'y') + "\n").c_str());
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].substr(125), u"\r\n");

  firmware.con_out().clear();
  stub::console_write_utf8(std::string(126, 'w').c_str());
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Console, EmptyTextMakesNoCall) {
  stub::console_write_utf8("");
  EXPECT_EQ(firmware.call_count(Service::OUTPUT_STRING), 0u);
}

TEST_F(Console, RefusedTextIsLostSilently) {
  firmware.inject({.service = Service::OUTPUT_STRING, .status = efi::Status::DEVICE_ERROR, .first_call = 1, .count = 1});
  stub::console_write_utf8(std::string(200, 'q').c_str());
  EXPECT_EQ(firmware.call_count(Service::OUTPUT_STRING), 2u);
  EXPECT_EQ(written(), std::u16string(200 - 126, u'q'));
}

TEST_F(Console, NoConsoleAtAll) {
  firmware.system_table()->con_out = nullptr;
  stub::console_write_utf8("nowhere to go\n");
  EXPECT_EQ(stub::log_message("\x01" "3ERROR: %s\n", "lost"), 12);
  EXPECT_EQ(firmware.call_count(Service::OUTPUT_STRING), 0u);
}

TEST_F(Console, WriteUtf16ReturnsTheFirmwareStatus) {
  EXPECT_EQ(stub::console_write_utf16(u"ok"), efi::Status::SUCCESS);
  firmware.inject({.service = Service::OUTPUT_STRING, .status = efi::Status::UNSUPPORTED});
  EXPECT_EQ(stub::console_write_utf16(u"no"), efi::Status::UNSUPPORTED);
  EXPECT_EQ(written(), u"ok");
}

class LogMessage : public StubTest {};

TEST_F(LogMessage, LevelsAgainstThreshold) {
  struct Case {
    int32_t threshold;
    std::string format;
    std::string shown;  // "" when nothing is printed
    int result;
  };
  const std::string debug = "\x01" "7DEBUG: image addr == 0x%lx\n";
  const Case cases[] = {
      {7, debug, "", 0},
      {10, debug, "EFI stub: DEBUG: image addr == 0x1000\r\n", 28},
      {8, debug, "EFI stub: DEBUG: image addr == 0x1000\r\n", 28},
      {4, "\x01" "3ERROR: bad\n", "EFI stub: ERROR: bad\r\n", 11},
      {4, "\x01" "4WARNING: meh\n", "", 0},
      {3, "\x01" "3ERROR: bad\n", "", 0},
      {0, "\x01" "0ZERO\n", "", 0},
      {1, "\x01" "0ZERO\n", "EFI stub: ZERO\r\n", 5},
      {7, "\x01" "6Booting\n", "EFI stub: Booting\r\n", 8},
      {7, "Available graphics modes are 0-%lu\n", "Available graphics modes are 0-4096\r\n", 36},
      {0, "Available graphics modes are 0-%lu\n", "Available graphics modes are 0-4096\r\n", 36},
      {0, "\x01" "cmore\n", "more\r\n", 5},
      {4, "\x01" "cmore\n", "more\r\n", 5},
      {0, "\x01" "8x", "\x01" "8x", 3},
      {0, "\x01" "9x", "\x01" "9x", 3},
      {7, "\x01" " x", "\x01" " x", 3},
      {7, "\x01", "\x01", 1},
      {-1, "\x01" "3ERROR: bad\n", "", 0},
      {-1, "plain\n", "", 0},
      {-1, "\x01" "cmore\n", "", 0},
      {INT32_MIN, "plain\n", "", 0},
  };
  for (const Case &c : cases) {
    firmware.con_out().clear();
    log_threshold = c.threshold;
    const int result = stub::log_message(c.format.c_str(), 0x1000ul);
    EXPECT_EQ(result, c.result) << c.threshold << " " << c.format;
    EXPECT_EQ(console(), c.shown) << c.threshold << " " << c.format;
  }
}

TEST_F(LogMessage, LeadInIsItsOwnCall) {
  EXPECT_EQ(stub::log_message("\x01" "3"), 0);
  ASSERT_EQ(firmware.con_out().calls.size(), 1u);
  EXPECT_EQ(firmware.con_out().calls[0], u"EFI stub: ");

  firmware.con_out().clear();
  stub::log_message("\x01" "3x");
  ASSERT_EQ(firmware.con_out().calls.size(), 2u);
  EXPECT_EQ(firmware.con_out().calls[1], u"x");
}

TEST_F(LogMessage, Truncation) {
  const std::string exact(255, 'e');
  EXPECT_EQ(stub::log_message("%s", exact.c_str()), 255);
  EXPECT_EQ(console(), exact);

  firmware.con_out().clear();
  const std::string over(256, 'o');
  EXPECT_EQ(stub::log_message("%s", over.c_str()), -1);
  EXPECT_EQ(console(), std::string(255, 'o') + "[Message truncated]\r\n");

  // The lead-in is not part of the 255 bytes.
  firmware.con_out().clear();
  EXPECT_EQ(stub::log_message("\x01" "3%s", exact.c_str()), 255);
  EXPECT_EQ(console(), "EFI stub: " + exact);

  firmware.con_out().clear();
  EXPECT_EQ(stub::log_message("\x01" "3ERROR: %s\n", over.c_str()), -1);
  EXPECT_EQ(console(), "EFI stub: ERROR: " + std::string(248, 'o') + "[Message truncated]\r\n");
}

TEST_F(LogMessage, CutMessageKeepsWholeCharactersOfWideText) {
  // %ls never leaves half a character before the cut.
  const std::u16string wide(200, u'\u00e9');  // 400 bytes of UTF-8
  EXPECT_EQ(stub::log_message("%ls", wide.c_str()), -1);
  std::string shown;
  for (int i = 0; i < 127; ++i) shown += "\xc3\xa9";
  EXPECT_EQ(console(), shown + "[Message truncated]\r\n");
}

}  // namespace
