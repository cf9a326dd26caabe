// The stub's options parsed from the command line.
#include <ostream>
#include <string>

#include "stub/command_line.h"
#include "stub/console.h"
#include "tests/host/stub/stub_test.h"

namespace {

using stub_test::StubTest;
using test_firmware::Service;

// A snapshot of the globals that the plain options write. Comparing all of them at once exposes a
// write to a flag that the option should leave alone. graphics_option is not part of it and has
// its own checks.
struct Options {
  int32_t log_threshold;
  uint8_t no_kaslr, no_initrd, no_chunk, no_vamap, disable_pci_dma, efi_reset_flag;

  // The values must follow the order of declaration: two swapped flags would still compile, as
  // they share a type. The :: is needed because the members hide the globals of the same name.
  static Options current() {
    return {::log_threshold, ::no_kaslr, ::no_initrd, ::no_chunk, ::no_vamap, ::disable_pci_dma, ::efi_reset_flag};
  }
  void install() const {
    ::log_threshold = log_threshold;
    ::no_kaslr = no_kaslr;
    ::no_initrd = no_initrd;
    ::no_chunk = no_chunk;
    ::no_vamap = no_vamap;
    ::disable_pci_dma = disable_pci_dma;
    ::efi_reset_flag = efi_reset_flag;
  }
  friend bool operator==(const Options &, const Options &) = default;
  friend std::ostream &operator<<(std::ostream &out, const Options &o) {
    // The unary plus turns each uint8_t into an int; without it the stream would write the flag as
    // a character, and 0 as an unprintable one.
    return out << "{threshold " << o.log_threshold << ", nokaslr " << +o.no_kaslr << ", noinitrd " << +o.no_initrd
               << ", nochunk " << +o.no_chunk << ", novamap " << +o.no_vamap << ", pci_dma " << +o.disable_pci_dma
               << ", reset " << +o.efi_reset_flag << "}";
  }
};

// no_kaslr is already 1 here, so a "nokaslr" that had no effect would go unnoticed against these
// values. They serve the tests that expect no change.
constexpr Options at_load{7, 1, 0, 0, 0, 0, 0};

class StubOptions : public StubTest {};

TEST_F(StubOptions, OptionTable) {
  // Every case starts from values unlike the load-time ones wherever an
  // option can write, so that each write shows.
  constexpr Options p{7, 0, 0, 1, 1, 0, 1};
  struct Case {
    // Spaces and tabs separate parameters unless they are quoted, and a bare or quoted "--" ends
    // the options, while "--=x" is an ordinary parameter.
    const char *line;
    Options expected;
  };
  // Each "efi=" first clears no_chunk, no_vamap and the reset flag, then applies its list. So
  // "efi=novamap efi=debug" ends with no_vamap 0 and threshold 10, yet disable_pci_dma survives a
  // second "efi=". Within one list no_disable_early_pci_dma wins in either order. A bare "efi"
  // clears nothing. The threshold goes to the last writer: "quiet efi=debug" gives 10, "efi=debug
  // quiet" gives 4.
  const Case cases[] = {
      {"", p},
      {" \t ", p},
      {"quiet", {4, 0, 0, 1, 1, 0, 1}},
      {"\"quiet\"", {4, 0, 0, 1, 1, 0, 1}},
      {"quiet=1", {4, 0, 0, 1, 1, 0, 1}},
      {"nokaslr", {7, 1, 0, 1, 1, 0, 1}},
      {"nokaslr=no", {7, 1, 0, 1, 1, 0, 1}},
      {"noinitrd", {7, 0, 1, 1, 1, 0, 1}},
      {"noinitrd=", {7, 0, 1, 1, 1, 0, 1}},
      {"efi", p},
      {"efi=", {7, 0, 0, 0, 0, 0, 0}},
      {"efi=novamap", {7, 0, 0, 0, 1, 0, 0}},
      {"efi=nochunk", {7, 0, 0, 1, 0, 0, 0}},
      {"efi=debug", {10, 0, 0, 0, 0, 0, 0}},
      {"efi=disable_early_pci_dma", {7, 0, 0, 0, 0, 1, 0}},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {7, 0, 0, 0, 0, 0, 0}},
      {"efi=disable_early_pci_dma efi=debug", {10, 0, 0, 0, 0, 1, 0}},
      {"efi=novamap efi=debug", {10, 0, 0, 0, 0, 0, 0}},
      {"efi=nochunk,novamap,debug,disable_early_pci_dma", {10, 0, 0, 1, 1, 1, 0}},
      {"efi=debug,novamap,", {10, 0, 0, 0, 1, 0, 0}},
      {"efi=\"novamap,debug\"", {10, 0, 0, 0, 1, 0, 0}},
      {"efi= novamap", {7, 0, 0, 0, 0, 0, 0}},
      {"efi=novamap,unknown", {7, 0, 0, 0, 1, 0, 0}},
      {"efi=Novamap", {7, 0, 0, 0, 0, 0, 0}},
      {"efi=novamap,\" debug\"", {7, 0, 0, 0, 1, 0, 0}},
      {"quiet efi=debug", {10, 0, 0, 0, 0, 0, 0}},
      {"efi=debug quiet", {4, 0, 0, 0, 0, 0, 0}},
      {"-- quiet", p},
      {"noinitrd -- quiet", {7, 0, 1, 1, 1, 0, 1}},
      {"--=x quiet", {4, 0, 0, 1, 1, 0, 1}},
      {"\"--\" quiet", p},
      {"QUIET quiet2 xquiet quie", p},
      {"console=serial0 root=disk0 rw quiet", {4, 0, 0, 1, 1, 0, 1}},
      {"  quiet\t noinitrd  ", {4, 0, 1, 1, 1, 0, 1}},
      {"opt=\"quiet noinitrd\" nokaslr", {7, 1, 0, 1, 1, 0, 1}},
      {"\"unclosed quiet noinitrd", p},
      // A no-break space (C2 A0) or U+00E0 (C3 A0) inside a parameter does not end it.
      {"x\xc2\xa0quiet", p},
      {"opt=a\xc3\xa0noinitrd nokaslr", {7, 1, 0, 1, 1, 0, 1}},
      {"x\xc2\xa0 quiet", {4, 0, 0, 1, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    // The parser writes only what a line names, so without this the results of one case would
    // carry over into the next.
    p.install();
    EXPECT_EQ(stub::parse_stub_options(c.line), efi::Status::SUCCESS) << c.line;
    EXPECT_EQ(Options::current(), c.expected) << c.line;
  }
  // Checked once after the loop, this covers every line, including those that stop early at "--".
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(StubOptions, NullTextChangesNothing) {
  EXPECT_EQ(stub::parse_stub_options(nullptr), efi::Status::SUCCESS);
  EXPECT_EQ(Options::current(), at_load);
  // Null returns before any copy is made.
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 0u);
}

TEST_F(StubOptions, CallersTextStaysWholeAndTheCopyIsFreed) {
  const std::string line = "efi=\"debug,novamap\" video=efifb:auto quiet";
  std::string text = line;
  EXPECT_EQ(stub::parse_stub_options(text.c_str()), efi::Status::SUCCESS);
  // The parser was handed text, not line, so any quote removed or terminator written in the
  // caller's buffer would show here.
  EXPECT_EQ(text, line);
  // "efi=debug" sets 10 first and the later "quiet" lowers it to 4, so the line was parsed to its
  // end.
  EXPECT_EQ(log_threshold, 4);
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 1u);
  EXPECT_EQ(firmware.call_count(Service::FREE_POOL), 1u);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(StubOptions, AllocationFailureChangesNothing) {
  firmware.inject({.service = Service::ALLOCATE_POOL, .status = efi::Status::OUT_OF_RESOURCES});
  EXPECT_EQ(stub::parse_stub_options("quiet noinitrd efi=debug video=efifb:list"), efi::Status::OUT_OF_RESOURCES);
  // The copy is made before any option is applied, so a failure leaves no half-parsed line behind.
  EXPECT_EQ(Options::current(), at_load);
  EXPECT_EQ(graphics_option.kind, GRAPHICS_OPTION_NONE);
  EXPECT_EQ(firmware.call_count(Service::FREE_POOL), 0u);
}

TEST_F(StubOptions, OnlyTheFirst1023BytesCount) {
  // "quiet" ends at byte 1023 exactly: seen.
  EXPECT_EQ(stub::parse_stub_options((std::string(1017, 'x') + " quiet").c_str()), efi::Status::SUCCESS);
  // 1017 filler bytes, a space and the 5 of "quiet" make 1023.
  EXPECT_EQ(log_threshold, 4);
  // One byte later it is cut to "quie".
  log_threshold = 7;
  EXPECT_EQ(stub::parse_stub_options((std::string(1018, 'x') + " quiet").c_str()), efi::Status::SUCCESS);
  // "quie" matches no option, so the 7 restored above stands.
  EXPECT_EQ(log_threshold, 7);
}

TEST_F(StubOptions, Video) {
  struct Case {
    const char *line;
    graphics_option_kind kind;
    uint32_t mode;
  };
  // The last "video=efifb:" option decides the kind, but "list" leaves the mode number as it was:
  // after "mode=1" the kind is LIST and the mode still 1.
  const Case cases[] = {
      {"video=efifb:mode=3", GRAPHICS_OPTION_MODE, 3},
      {"video=efifb:list video=efifb:mode=1", GRAPHICS_OPTION_MODE, 1},
      {"video=efifb:mode=1 video=efifb:list", GRAPHICS_OPTION_LIST, 1},
      {"video=efifb:", GRAPHICS_OPTION_NONE, 0},
      {"video=vesafb:mode=3", GRAPHICS_OPTION_NONE, 0},
      {"video=efifb", GRAPHICS_OPTION_NONE, 0},
      {"video", GRAPHICS_OPTION_NONE, 0},
      {"video=\"efifb:mode=2\"", GRAPHICS_OPTION_MODE, 2},
      {"-- video=efifb:auto", GRAPHICS_OPTION_NONE, 0},
  };
  for (const Case &c : cases) {
    // The parser does not reset this itself, so a line without a valid option would show the
    // previous case's result.
    graphics_option = {};
    EXPECT_EQ(stub::parse_stub_options(c.line), efi::Status::SUCCESS) << c.line;
    EXPECT_EQ(graphics_option.kind, c.kind) << c.line;
    EXPECT_EQ(graphics_option.mode, c.mode) << c.line;
  }
}

TEST_F(StubOptions, DebugShowsDebugMessages) {
  EXPECT_EQ(stub::parse_stub_options("efi=debug"), efi::Status::SUCCESS);
  // The digit after \x01 is the message's level, shown only when below the threshold: 7 passes
  // under 10. The literal is split because "\x017" would be read as a single escape.
  stub::log_message("\x01" "7DEBUG: seen\n");
  EXPECT_EQ(console(), "EFI stub: DEBUG: seen\r\n");
  stub::parse_stub_options("quiet");
  // Drops the debug line, which console() would otherwise still return. With the threshold now 4,
  // level 4 is hidden and level 3 shown.
  firmware.con_out().clear();
  stub::log_message("\x01" "4WARNING: hidden\n");
  stub::log_message("\x01" "3ERROR: shown\n");
  EXPECT_EQ(console(), "EFI stub: ERROR: shown\r\n");
}

TEST_F(StubOptions, ResetFlagQuery) {
  // The query is the inverse of the flag: 0 at load gives 1.
  EXPECT_EQ(stub::efi_reset_flag_clear(), 1);
  efi_reset_flag = 1;
  EXPECT_EQ(stub::efi_reset_flag_clear(), 0);
  stub::parse_stub_options("efi=");
  EXPECT_EQ(stub::efi_reset_flag_clear(), 1);
}

}  // namespace
