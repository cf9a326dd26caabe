// Graphics output and the screen-information table, against the test
// firmware's graphics devices, events and keyboard.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stub/efi_guids.h"
#include "stub/graphics_output.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/events.h"
#include "tests/firmware/graphics_output.h"
#include "tests/firmware/keyboard.h"
#include "tests/firmware/protocols.h"
#include "tests/host/stub/graphics_requests.h"
#include "tests/host/stub/stub_test.h"

namespace {

using efi::GraphicsPixelFormat;
using efi::Status;
using stub::screen_record;
using test_firmware::DisplayMode;
using test_firmware::Injection;
using test_firmware::Service;

// The four pixel formats behave differently throughout the tests: RGB and BGR count as 32 bits
// whatever masks come with them, MASK takes its depth and colour positions from a PixelBitmask,
// and BLT marks a mode or an output that must never be chosen.
constexpr GraphicsPixelFormat RGB = GraphicsPixelFormat::RED_GREEN_BLUE_RESERVED_8BIT_PER_COLOR;
constexpr GraphicsPixelFormat BGR = GraphicsPixelFormat::BLUE_GREEN_RED_RESERVED_8BIT_PER_COLOR;
constexpr GraphicsPixelFormat MASK = GraphicsPixelFormat::BIT_MASK;
constexpr GraphicsPixelFormat BLT = GraphicsPixelFormat::BLT_ONLY;
// The masks together cover bits 0 to 15, so a MASK mode carrying them is 16 bits deep.
constexpr efi::PixelBitmask MASK_565{0xf800, 0x07e0, 0x001f, 0};
constexpr efi::PixelBitmask MASK_888{0xff0000, 0x00ff00, 0x0000ff, 0};
// The reserved mask counts towards the depth: it fills bits 24 to 31 and makes this layout 32 bits
// deep, where MASK_888 stops at 24.
constexpr efi::PixelBitmask MASK_8888{0xff0000, 0x00ff00, 0x0000ff, 0xff000000};

using stub_test::kind;
using stub_test::mode;
using stub_test::resolution;

// Builds the whole console line, prefix and CRLF included, because the tests compare console() for
// equality and so also catch extra or repeated output.
std::string error(const char *text) { return std::string("EFI stub: ERROR: ") + text + "\r\n"; }

// Holds one set of test firmware devices and the record to be filled. A test adds outputs, may set
// graphics_option or inject a fault, then calls setup() and inspects the record, the console and
// the call counts. The order matters: setup() takes no request as an argument and measures the
// handles at the moment it is called.
class Graphics : public stub_test::StubTest {
 protected:
  Graphics() : protocols(firmware), tables(firmware), events(firmware) {}

  // Handles are added in call order, which the selection tests rely on. The default base lies
  // below 4 GiB, so the upper half of the recorded address is zero unless a test passes another
  // one.
  test_firmware::GraphicsOutput &add_output(std::vector<DisplayMode> modes, uint32_t current = 0,
                                            uint64_t base = 0x80000000, bool console_output = false) {
    // Each output is held through a unique_ptr, so the reference returned stays valid when a later
    // add_output() makes the vector reallocate.
    outputs.push_back(std::make_unique<test_firmware::GraphicsOutput>(firmware, protocols, std::move(modes), current,
                                                                      base, console_output));
    return *outputs.back();
  }

  // The byte count of the graphics handles, as the road's probe finds it.
  efi::Uintn handle_bytes() {
    // With a size of zero and no buffer, LocateHandle can only report how much room it needs. Its
    // status is ignored because the size is the result wanted.
    efi::Uintn size = 0;
    protocols.locate_handle(efi::LocateSearchType::BY_PROTOCOL, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                            nullptr);
    return size;
  }

  Status setup() {
    // Every test that goes through setup() thereby checks that the handle buffer and other pool
    // blocks are freed, on failure paths as well as on success. Tests that call the stub directly
    // have to check this themselves.
    const size_t blocks_before = firmware.pool().live_blocks();
    const Status status = stub::setup_graphics_output(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes());
    EXPECT_EQ(firmware.pool().live_blocks(), blocks_before) << "pool blocks left behind";
    return status;
  }

  // Shows that a failed setup wrote nothing: the record starts out zeroed, so one nonzero byte
  // anywhere in it gives the write away.
  bool record_is_zero() const {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }

  test_firmware::Protocols protocols;
  test_firmware::ConfigurationTables tables;
  test_firmware::Events events;
  // Declared after the firmware helpers, so the outputs are destroyed before the protocols object
  // they were built with.
  std::vector<std::unique_ptr<test_firmware::GraphicsOutput>> outputs;
  screen_record record{};
};

// ---- bits per pixel and colour masks ------------------------------------------

struct depth_case {
  GraphicsPixelFormat format;
  efi::PixelBitmask masks;
  uint32_t depth;
};

// The depth of a MASK mode runs from the lowest to the highest bit set in any of the four masks.
// It is neither the number of set bits nor the position of the top bit.
TEST(PixelBitDepth, IsTheSpanOfTheMasksOnlyForBitMaskModes) {
  // 0x0f00 with 0x000f has eight bits set but spans bits 0 to 11, hence 12. A lone 0x80000000
  // spans one bit, hence 1, and empty masks give 0. The other formats, even the undefined value 9,
  // ignore the masks and give 32.
  const depth_case cases[] = {
      {MASK, MASK_565, 16},
      {MASK, MASK_888, 24},
      {MASK, MASK_8888, 32},
      {MASK, {0, 0, 0, 0}, 0},
      {MASK, {0x0f00, 0, 0x000f, 0}, 12},  // gaps count
      {MASK, {0x80000000, 0, 0, 0}, 1},
      {RGB, MASK_565, 32},
      {BGR, {0, 0, 0, 0}, 32},
      {BLT, MASK_565, 32},
      {static_cast<GraphicsPixelFormat>(9), {}, 32},
  };
  for (const depth_case &c : cases)
    EXPECT_EQ(stub::pixel_bit_depth(c.format, c.masks), c.depth)
        << "format " << static_cast<uint32_t>(c.format) << " masks " << std::hex << c.masks.red_mask << ' '
        << c.masks.green_mask << ' ' << c.masks.blue_mask << ' ' << c.masks.reserved_mask;
}

// Works on one mask as pixel_bit_depth() does on four: 0x0f0f starts at bit 0 and ends at bit 11,
// so its size is 12 despite the hole in the middle.
TEST(MaskPositionAndSize, AreTheLowestBitAndTheSpan) {
  struct mask_case {
    uint32_t mask;
    uint8_t position, size;
  };
  // The extremes are the risky inputs: an empty mask has no lowest bit and must yield 0 and 0,
  // while 0xffffffff spans the full 32 bits, a count by which a 32-bit value cannot be shifted in
  // C++.
  const mask_case cases[] = {{0, 0, 0},        {0xf800, 11, 5},    {0x07e0, 5, 6}, {0x001f, 0, 5},
                             {0x0f0f, 0, 12},  {0xff000000, 24, 8}, {0x1, 0, 1},    {0x80000000, 31, 1},
                             {0xffffffff, 0, 32}};
  for (const mask_case &c : cases) {
    // Neither expected value is ever 0xee, so a result left unwritten fails the check, notably for
    // the empty mask.
    uint8_t position = 0xee, size = 0xee;
    stub::mask_position_and_size(c.mask, position, size);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(size, c.size) << std::hex << c.mask;
  }
}

// ---- the table ------------------------------------------------------------------

TEST_F(Graphics, ACreatedTableIsZeroRuntimeDataAndInstalled) {
  // The table is a pool block that is zeroed and then installed under its GUID. Runtime services
  // data outlives the boot services, so the kernel can still read it after they have ended.
  screen_record *created = stub::create_screen_table();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID), created);
  const auto block = firmware.pool().block(created);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, efi::MemoryType::RUNTIME_SERVICES_DATA);
  EXPECT_EQ(block->size, 64u);
  const auto *bytes = reinterpret_cast<const uint8_t *>(created);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;

  // Dropping undoes both steps of the creation: the GUID no longer leads to the block, and the
  // block goes back to the pool.
  stub::drop_screen_table(created);
  EXPECT_EQ(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID), nullptr);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

// The two faults strike on either side of the allocation. When the pool fails there must be no
// table entry, and when the installation fails the block already taken must be freed. In both
// cases the caller learns of it only through the null result, as nothing is printed.
TEST_F(Graphics, CreatingFailsWithNothingLeftWhenAllocationOrInstallationFails) {
  for (Service service : {Service::ALLOCATE_POOL, Service::INSTALL_CONFIGURATION_TABLE}) {
    firmware.inject({service, Status::OUT_OF_RESOURCES});
    EXPECT_EQ(stub::create_screen_table(), nullptr) << service_name(service);
    EXPECT_EQ(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID), nullptr);
    EXPECT_EQ(firmware.pool().live_blocks(), 0u) << service_name(service);
  }
  EXPECT_EQ(console(), "");
}

// A null table is accepted and leads to no firmware call, so a caller may drop the result of a
// failed creation without testing it first.
TEST_F(Graphics, DroppingNothingCallsNothing) {
  stub::drop_screen_table(nullptr);
  EXPECT_EQ(firmware.calls().log().size(), 0u);
}

// ---- choosing the output ----------------------------------------------------------

struct output_spec {
  GraphicsPixelFormat current_format;
  bool console_output;
};

// One set of outputs, listed in the order their handles are added, and the index of the one that
// must end up in the record.
struct output_case {
  const char *name;
  std::vector<output_spec> outputs;
  int chosen;  // -1: none is usable
};

// Usability comes before the console mark: a marked BLT output loses to an unmarked BGR one. Among
// usable outputs the first marked one wins, wherever it stands, and only without a mark does the
// first usable one. Format 4 is outside the known formats and counts as unusable, even when
// marked.
const output_case output_cases[] = {
    {"marker_on_the_second", {{BGR, false}, {BGR, true}}, 1},
    {"no_marker_takes_the_first", {{BGR, false}, {RGB, false}}, 0},
    {"blt_only_first_is_passed_over", {{BLT, false}, {RGB, false}}, 1},
    {"a_marked_blt_only_output_is_never_chosen", {{BLT, true}, {BGR, false}}, 1},
    {"the_first_marked_of_two", {{BGR, false}, {RGB, true}, {BGR, true}}, 1},
    {"marker_on_the_third", {{MASK, false}, {RGB, false}, {BGR, true}}, 2},
    {"unknown_formats_are_unusable", {{static_cast<GraphicsPixelFormat>(4), true}, {BLT, false}}, -1},
    {"only_blt_only", {{BLT, true}}, -1},
};

class OutputChoice : public Graphics, public testing::WithParamInterface<output_case> {};

TEST_P(OutputChoice, TakesTheFirstUsableConsoleOutputElseTheFirstUsable) {
  const output_case &c = GetParam();
  // The width encodes the index, since the record does not name its output: a recorded width of
  // 101 means that output 1 was chosen.
  for (size_t i = 0; i < c.outputs.size(); ++i)
    add_output({{static_cast<uint32_t>(100 + i), 50, c.outputs[i].current_format, MASK_565}}, 0, 0x80000000,
               c.outputs[i].console_output);
  const Status status = setup();
  if (c.chosen < 0) {
    // Having no usable output is an ordinary result, told by the status alone, with the record
    // untouched and the console silent.
    EXPECT_EQ(status, Status::NOT_FOUND);
    EXPECT_TRUE(record_is_zero());
  } else {
    EXPECT_EQ(status, Status::SUCCESS);
    EXPECT_EQ(record.width, 100 + c.chosen);
  }
  EXPECT_EQ(console(), "");
}

// GoogleTest finds this by argument-dependent lookup and shows the case name on a failure;
// otherwise it would dump the bytes of the structure.
void PrintTo(const output_case &c, std::ostream *os) { *os << c.name; }
// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outputs, OutputChoice, testing::ValuesIn(output_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Graphics, AHandleWhoseProtocolCannotBeReachedIsPassedOver) {
  add_output({{100, 50}});
  add_output({{101, 50}});
  // The fault hits the first handle only. The search has to go on to the second output, whose
  // width of 101 then shows up in the record.
  firmware.inject({Service::HANDLE_PROTOCOL, Status::DEVICE_ERROR, 1, 1});
  EXPECT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(record.width, 101);
}

TEST_F(Graphics, AFailedHandleBufferOrSearchReturnsItsStatusSilently) {
  add_output({{100, 50}});
  firmware.inject({Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES});
  EXPECT_EQ(setup(), Status::OUT_OF_RESOURCES);
  // The buffer is allocated before the search, so a failed allocation ends the setup without a
  // LocateHandle call. The probe in handle_bytes() does not count here, as it asks the protocols
  // object directly.
  EXPECT_EQ(firmware.call_count(Service::LOCATE_HANDLE), 0u);

  // A handle added since the size was taken: the buffer is too small.
  const efi::Uintn size = handle_bytes();
  add_output({{101, 50}});
  // Calls the stub directly because setup() would measure the handles again and hide the mismatch:
  // the size has room for one handle and there are now two.
  EXPECT_EQ(stub::setup_graphics_output(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size), Status::BUFFER_TOO_SMALL);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
  EXPECT_TRUE(record_is_zero());
  EXPECT_EQ(console(), "");
}

// ---- choosing the mode --------------------------------------------------------------

const std::vector<DisplayMode> MODES = {
    {800, 600, BGR},               // 0, the current mode
    {1024, 768, RGB},              // 1
    {1024, 768, BGR},              // 2
    {1024, 768, MASK, MASK_8888},  // 3
    {1280, 1024, BLT},             // 4
    {640, 480, MASK, MASK_565},    // 5
};

// A request against one output's modes, with everything that can be observed of its handling: the
// modes set, the text printed and whether modes were queried.
struct mode_case {
  const char *name;
  std::vector<DisplayMode> modes;
  uint32_t current;
  graphics_option_record request;
  // Mode numbers whose QueryMode fails. They also serve to take earlier matches out of the way, so
  // that a later mode is reached.
  std::vector<uint32_t> failing_queries;
  std::vector<uint32_t> set_modes;  // SetMode calls expected
  std::string messages;
  // False means the request was settled without asking the output about any mode: there was none,
  // it named the current mode or resolution, or its number was out of range.
  bool queries;  // whether any QueryMode call is expected
};

// A resolution request takes the lowest matching mode: 1024x768 at 32 bits gives mode 1, and with
// 1 and 2 unreadable mode 3, whose masks span 32 bits. The automatic choice compares area first,
// so 1920x1080 at 16 bits beats 1280x1024 at 32. Depth decides equal areas, where 1024x768 equals
// 768x1024, and a full tie keeps the current mode, else takes the lowest number. MODES must stay
// defined above this table, which copies it during initialisation.
const mode_case mode_cases[] = {
    {"no_request", MODES, 0, kind(GRAPHICS_OPTION_NONE), {}, {}, "", false},
    {"unknown_kind_is_no_request", MODES, 0, kind(static_cast<graphics_option_kind>(7), mode(2)), {}, {}, "", false},
    {"mode_equal_to_current", MODES, 2, mode(2), {}, {}, "", false},
    {"mode_number", MODES, 0, mode(2), {}, {2}, "", true},
    {"mode_equal_to_max_mode", MODES, 0, mode(6), {}, {},
     error("Requested mode is invalid"), false},
    {"mode_far_out_of_range", MODES, 0, mode(0xffffffff), {}, {},
     error("Requested mode is invalid"), false},
    {"mode_without_information", MODES, 0, mode(2), {2}, {},
     error("Couldn't get mode information"), true},
    {"mode_blt_only", MODES, 0, mode(4), {}, {}, error("Invalid PixelFormat"), true},
    {"resolution_any_format", MODES, 0, resolution(1024, 768), {}, {1}, "", true},
    {"resolution_32_matches_8bit_formats", MODES, 0, resolution(1024, 768, -1, 32), {}, {1},
     "", true},
    {"resolution_32_matches_a_32bit_mask", MODES, 0, resolution(1024, 768, -1, 32), {1, 2},
     {3}, "", true},
    {"resolution_bgr", MODES, 0, resolution(1024, 768, 1), {}, {2}, "", true},
    {"resolution_rgb_does_not_match_bgr", MODES, 0, resolution(1024, 768, 0), {1}, {},
     error("Couldn't find requested mode"), true},
    {"resolution_of_blt_only_modes", MODES, 0, resolution(1280, 1024), {}, {},
     error("Couldn't find requested mode"), true},
    {"resolution_depth_16", MODES, 0, resolution(640, 480, -1, 16), {}, {5}, "", true},
    {"resolution_depth_mismatch", MODES, 0, resolution(640, 480, -1, 24), {}, {},
     error("Couldn't find requested mode"), true},
    {"resolution_of_the_current_mode", MODES, 0, resolution(800, 600), {}, {}, "", false},
    {"auto_area_before_depth",
     {{800, 600, BGR}, {1920, 1080, MASK, MASK_565}, {1280, 1024, RGB}},
     0, kind(GRAPHICS_OPTION_AUTO), {}, {1}, "", true},
    {"auto_depth_on_equal_area",
     {{1024, 768, MASK, MASK_565}, {1024, 768, MASK, MASK_888}, {768, 1024, MASK, MASK_565}},
     0, kind(GRAPHICS_OPTION_AUTO), {}, {1}, "", true},
    {"auto_keeps_the_current_mode_on_a_tie",
     {{1024, 768, BGR}, {1024, 768, RGB}, {800, 600, RGB}},
     1, kind(GRAPHICS_OPTION_AUTO), {}, {}, "", true},
    {"auto_lowest_number_on_a_tie",
     {{800, 600, BGR}, {1024, 768, RGB}, {1024, 768, BGR}},
     0, kind(GRAPHICS_OPTION_AUTO), {}, {1}, "", true},
    {"auto_passes_over_unusable_and_unreadable_modes",
     {{800, 600, BGR}, {4096, 4096, BLT}, {2048, 2048, RGB}, {1024, 768, RGB}},
     0, kind(GRAPHICS_OPTION_AUTO), {2}, {3}, "", true},
};

class ModeChoice : public Graphics, public testing::WithParamInterface<mode_case> {};

TEST_P(ModeChoice, SetsTheRequestedModeOrSaysWhyNot) {
  const mode_case &c = GetParam();
  auto &output = add_output(c.modes, c.current);
  for (uint32_t mode : c.failing_queries) output.fail_query(mode, Status::DEVICE_ERROR);
  // The stub reads its request from here, so it has to be in place before setup() runs.
  graphics_option = c.request;
  // A request that cannot be met is no failure of the setup. The reason is printed and the mode
  // already in force is kept and described.
  EXPECT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(output.set_modes(), c.set_modes);
  EXPECT_EQ(console(), c.messages);
  EXPECT_EQ(!output.queried().empty(), c.queries);
  // The expected size comes from the mode the output is really in, which holds both after a mode
  // change and after a refused request.
  const DisplayMode &in_force = c.modes[output.current_mode()];
  EXPECT_EQ(record.width, in_force.width);
  EXPECT_EQ(record.height, in_force.height);
}

void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Requests, ModeChoice, testing::ValuesIn(mode_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Graphics, AFailedSetModeIsReportedAndTheRecordDescribesTheModeInForce) {
  auto &output = add_output(MODES, 0);
  graphics_option = mode(1);
  firmware.inject({Service::GRAPHICS_SET_MODE, Status::DEVICE_ERROR});
  EXPECT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(console(), error("Failed to set requested mode"));
  EXPECT_EQ(output.current_mode(), 0u);
  EXPECT_EQ(record.width, 800);
  // One attempt is made and no other mode is tried after it fails. The record must then describe
  // mode 0, 800 pixels wide, and not the 1024 that were asked for.
  EXPECT_EQ(firmware.call_count(Service::GRAPHICS_SET_MODE), 1u);
}

// ---- filling the record ---------------------------------------------------------------

struct record_case {
  const char *name;
  DisplayMode mode;
  uint64_t base;
  uint16_t width, height, depth, line_length;
  uint8_t colours[8];  // red, green, blue, reserved: size then position
  uint32_t framebuffer_size, capabilities;
};

// The line length comes from the pixels per scan line, not the width: 832 * 32 / 8 = 3328 for the
// padded 800-pixel mode. Depths that are no whole number of bytes work too: 100 * 12 / 8 = 150.
// The 16-bit fields keep the low bits, so 70000 is recorded as 4464 and its line of 280000 bytes
// as 17856, and the frame buffer size is computed from that recorded line. A base above 4 GiB
// raises the capabilities from 1 to 3.
const record_case record_cases[] = {
    {"rgb", {1024, 768, RGB}, 0x80000000, 1024, 768, 32, 4096, {8, 0, 8, 8, 8, 16, 8, 24}, 4096 * 768, 1},
    {"bgr_with_padded_lines", {800, 600, BGR, {}, 832}, 0x80000000, 800, 600, 32, 3328, {8, 16, 8, 8, 8, 0, 8, 24},
     3328 * 600, 1},
    {"bit_mask_565", {640, 480, MASK, MASK_565}, 0x80000000, 640, 480, 16, 1280, {5, 11, 6, 5, 5, 0, 0, 0},
     1280 * 480, 1},
    {"bit_mask_with_gaps", {100, 10, MASK, {0x0f00, 0x00f0, 0x000f, 0}}, 0x80000000, 100, 10, 12, 150,
     {4, 8, 4, 4, 4, 0, 0, 0}, 1500, 1},
    {"frame_buffer_above_4gib", {1024, 768, RGB}, 0x123456000ull, 1024, 768, 32, 4096, {8, 0, 8, 8, 8, 16, 8, 24},
     4096 * 768, 3},
    {"resolution_above_65535", {70000, 2, RGB}, 0x80000000, 70000 & 0xffff, 2, 32, (70000 * 4) & 0xffff,
     {8, 0, 8, 8, 8, 16, 8, 24}, ((70000 * 4) & 0xffff) * 2, 1},
};

class RecordFill : public Graphics, public testing::WithParamInterface<record_case> {};

TEST_P(RecordFill, DescribesTheModeInForce) {
  const record_case &c = GetParam();
  add_output({c.mode}, 0, c.base);
  // Stops the test here on failure, since comparing the fields of an unfilled record would only
  // add noise.
  ASSERT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(record.display_type, 0x70);
  EXPECT_EQ(record.width, c.width);
  EXPECT_EQ(record.height, c.height);
  EXPECT_EQ(record.depth, c.depth);
  EXPECT_EQ(record.line_length, c.line_length);
  // Lists size before position for each colour, matching the order of the table's colours array.
  const uint8_t colours[8] = {record.red_size,   record.red_position,  record.green_size,    record.green_position,
                              record.blue_size,  record.blue_position, record.reserved_size, record.reserved_position};
  // The arrays go into vectors because EXPECT_EQ on plain arrays would compare their addresses,
  // not their contents.
  EXPECT_EQ(std::vector<uint8_t>(colours, colours + 8), std::vector<uint8_t>(c.colours, c.colours + 8));
  EXPECT_EQ(record.base, static_cast<uint32_t>(c.base));
  // The 64-bit address is split over two fields: 0x123456000 is stored as 0x23456000 in base and 1
  // in base_high.
  EXPECT_EQ(record.base_high, static_cast<uint32_t>(c.base >> 32));
  EXPECT_EQ(record.capabilities, c.capabilities);
  EXPECT_EQ(record.framebuffer_size, c.framebuffer_size);
  EXPECT_EQ(record.pages, 1);
}

void PrintTo(const record_case &c, std::ostream *os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Modes, RecordFill, testing::ValuesIn(record_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The record's bytes as the kernel reads them, whatever the structure says.
TEST_F(Graphics, TheRecordBytesLieWhereTheKernelReadsThem) {
  // Width, height, scan line and address are made of differing bytes, so a swapped byte or a
  // shifted field cannot pass unnoticed. The address lies above 4 GiB to bring base_high into
  // play.
  add_output({{0x0403, 0x0201, MASK, {0x00f800, 0x0007e0, 0x00001f, 0xff0000}, 0x0506}}, 0, 0x0a0b0c0d0e0f1011ull);
  ASSERT_EQ(setup(), Status::SUCCESS);
  // Offsets not assigned below must be zero in the record, so a stray write between the fields
  // fails the test as well.
  uint8_t expected[64] = {};
  expected[0x0f] = 0x70;
  expected[0x12] = 0x03, expected[0x13] = 0x04;                         // width
  expected[0x14] = 0x01, expected[0x15] = 0x02;                         // height
  expected[0x16] = 24;                                                  // depth: 5 + 6 + 5 + 8
  expected[0x18] = 0x11, expected[0x19] = 0x10, expected[0x1a] = 0x0f, expected[0x1b] = 0x0e;  // base
  const uint32_t line = (0x0506 * 24) / 8;                              // 0x0f12
  // 0x0f12 * 0x0201 = 0x1e3312, which the loop lays down as 12 33 1e 00, lowest byte first.
  const uint32_t size = line * 0x0201;
  for (int i = 0; i < 4; ++i) expected[0x1c + i] = static_cast<uint8_t>(size >> (8 * i));
  expected[0x24] = line & 0xff, expected[0x25] = line >> 8;
  // Size and position for red, green, blue and reserved. The reserved mask 0xff0000 gives 8 bits
  // at position 16.
  const uint8_t colours[8] = {5, 11, 6, 5, 5, 0, 8, 16};
  std::memcpy(expected + 0x26, colours, 8);
  expected[0x32] = 1;
  expected[0x36] = 3;                                                   // capabilities
  expected[0x3a] = 0x0d, expected[0x3b] = 0x0c, expected[0x3c] = 0x0b, expected[0x3d] = 0x0a;  // base_high
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), std::vector<uint8_t>(expected, expected + 64));
}

// ---- the mode list and the wait for a key ------------------------------------------------

const std::vector<DisplayMode> LIST_MODES = {
    {1024, 768, BGR},                              // 0, current
    {640, 480, MASK, MASK_565},                    // 1
    {1280, 1024, BLT},                             // 2
    {1600, 1200, RGB},                             // 3: QueryMode fails
    {320, 200, static_cast<GraphicsPixelFormat>(7)},  // 4
};

// Mode 3 has no line because its information cannot be read, yet it still counts in the range 0-4.
// Modes with bit masks show their depth in place of a format name, and a format the stub does not
// know is shown as xxx and marked unusable.
const std::string LIST_TEXT =
    "Available graphics modes are 0-4\r\n"
    "  * = current mode\r\n"
    "  - = unusable mode\r\n"
    "Mode   0 * : Resolution 1024x768-bgr\r\n"
    "Mode   1   : Resolution 640x480-16\r\n"
    "Mode   2  -: Resolution 1280x1024-blt\r\n"
    "Mode   4  -: Resolution 320x200-xxx\r\n"
    "\r\n"
    "Press any key to continue (or wait 10 seconds)\r\n";

// Sets up the output, the unreadable mode and the list request, so a test only has to add a
// keyboard and call setup().
class ModeList : public Graphics {
 protected:
  ModeList() {
    auto &output = add_output(LIST_MODES, 0);
    output.fail_query(3, Status::DEVICE_ERROR);
    graphics_option = kind(GRAPHICS_OPTION_LIST);
  }
};

TEST_F(ModeList, AKeyEndsTheWaitAtOnceAndTheModeStays) {
  test_firmware::Keyboard keyboard(firmware, events);
  // The key arrives two seconds into the simulated time, which is counted in microseconds.
  keyboard.press({0, u'x'}, 2'000'000);
  EXPECT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(console(), LIST_TEXT);
  // The clock stands exactly at the arrival of the key, so the wait neither polled past it nor ran
  // on to the timeout.
  EXPECT_EQ(events.now(), 2'000'000u);
  // The key is read as well as waited for, so it does not linger as input for whatever reads the
  // console next.
  EXPECT_EQ(keyboard.keys_waiting(), 0u);
  EXPECT_EQ(outputs[0]->set_modes(), std::vector<uint32_t>{});
  EXPECT_EQ(record.width, 1024);
  EXPECT_EQ(events.live_events(), 1u) << "the timer is not closed";  // the keyboard's own remains
}

TEST_F(ModeList, WithoutAKeyTheWaitEndsAfterTenSeconds) {
  test_firmware::Keyboard keyboard(firmware, events);
  EXPECT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(console(), LIST_TEXT);
  EXPECT_EQ(events.now(), 10'000'000u);
  // Timers count in units of 100 nanoseconds, so ten seconds are 100'000'000 here, against
  // 10'000'000 microseconds on the clock.
  EXPECT_EQ(events.timer_settings(), std::vector<uint64_t>{100'000'000});
  // The ten seconds pass by waiting for the timer event; Stall is kept for the case where that
  // wait fails.
  EXPECT_TRUE(events.stalls().empty());
}

struct wait_failure {
  const char *name;
  Service service;  // COUNT: no console input at all
};

class ModeListWaitFailure : public ModeList, public testing::WithParamInterface<wait_failure> {};

// Whatever step of the wait fails, the user still gets ten seconds to read the list, and the setup
// goes on to succeed.
TEST_P(ModeListWaitFailure, ReportsAndStallsTenSecondsInstead) {
  test_firmware::Keyboard keyboard(firmware, events);
  // The key is ready from the start, so without the fault the wait would end at once. The
  // ReadKeyStroke case also needs it, as that call is made only after a key has been signalled.
  keyboard.press({0, u'x'}, 0);
  efi::SimpleTextInputProtocol *const con_in = firmware.system_table()->con_in;
  if (GetParam().service == Service::COUNT)
    firmware.system_table()->con_in = nullptr;
  else
    firmware.inject({GetParam().service, Status::DEVICE_ERROR});
  EXPECT_EQ(setup(), Status::SUCCESS);
  EXPECT_EQ(console(), LIST_TEXT + error("Unable to read key, continuing in 10 seconds"));
  // Stall takes microseconds, so this is ten seconds, and the single entry shows that it is called
  // once.
  EXPECT_EQ(events.stalls(), std::vector<efi::Uintn>{10'000'000});
  EXPECT_EQ(events.live_events(), 1u) << "the timer is not closed";
  // Puts the console input back before the keyboard and the fixture are torn down.
  firmware.system_table()->con_in = con_in;
}

// One case for each point at which the wait can break off, in the order they are reached.
const wait_failure wait_failures[] = {
    {"no_console_input", Service::COUNT},         {"create_event", Service::CREATE_EVENT},
    {"set_timer", Service::SET_TIMER},             {"wait_for_event", Service::WAIT_FOR_EVENT},
    {"read_key_stroke", Service::READ_KEY_STROKE},
};

void PrintTo(const wait_failure &c, std::ostream *os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Failures, ModeListWaitFailure, testing::ValuesIn(wait_failures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Graphics, WaitingAsksForTheTimeIn100NanosecondUnitsWithoutOverflow) {
  test_firmware::Keyboard keyboard(firmware, events);
  efi::InputKey key{};
  // The largest 32-bit count of microseconds needs a 64-bit product: times ten it is 42949672950,
  // while 32-bit arithmetic would wrap to 4294967286.
  EXPECT_EQ(stub::wait_for_key_or_timeout(0xffffffff, key), Status::TIMEOUT);
  EXPECT_EQ(events.timer_settings(), std::vector<uint64_t>{0xffffffffull * 10});
  EXPECT_EQ(firmware.call_count(Service::CLOSE_EVENT), 1u);
  // After a timeout no key is waiting, so none must be read.
  EXPECT_EQ(firmware.call_count(Service::READ_KEY_STROKE), 0u);

  // The first wait has moved the clock forward, so the key is timed from now() to be ready for the
  // second one.
  keyboard.press({0x17, 0}, events.now());
  EXPECT_EQ(stub::wait_for_key_or_timeout(1000, key), Status::SUCCESS);
  EXPECT_EQ(key.scan_code, 0x17);
  // The counts run on over both waits: each has closed its own timer once, after a timeout and
  // after a key alike.
  EXPECT_EQ(firmware.call_count(Service::CLOSE_EVENT), 2u);
}

// The three faults follow the order of the calls within the wait. Each must end it at that point
// with the firmware's own status, and each injected fault is spent by the time the next wait
// starts.
TEST_F(Graphics, AFailedEventServiceIsTheWaitsResultAndTheTimerIsClosedOnce) {
  test_firmware::Keyboard keyboard(firmware, events);
  efi::InputKey key{};
  firmware.inject({Service::CREATE_EVENT, Status::OUT_OF_RESOURCES});
  EXPECT_EQ(stub::wait_for_key_or_timeout(1000, key), Status::OUT_OF_RESOURCES);
  EXPECT_EQ(firmware.call_count(Service::CLOSE_EVENT), 0u) << "closed an event that was never made";

  firmware.inject({Service::SET_TIMER, Status::INVALID_PARAMETER});
  EXPECT_EQ(stub::wait_for_key_or_timeout(1000, key), Status::INVALID_PARAMETER);
  // A timer that could not be set would never fire, so the wait must not begin, but the event
  // already created has to be closed.
  EXPECT_EQ(firmware.call_count(Service::WAIT_FOR_EVENT), 0u);
  EXPECT_EQ(firmware.call_count(Service::CLOSE_EVENT), 1u);

  firmware.inject({Service::WAIT_FOR_EVENT, Status::UNSUPPORTED});
  EXPECT_EQ(stub::wait_for_key_or_timeout(1000, key), Status::UNSUPPORTED);
  // The total rises by one for each wait that got as far as creating its timer, so it is 2 after
  // three waits.
  EXPECT_EQ(firmware.call_count(Service::CLOSE_EVENT), 2u);
  EXPECT_EQ(events.live_events(), 1u);  // the keyboard's WaitForKey only
}

TEST_F(Graphics, WithoutConsoleInputTheWaitIsUnsupported) {
  efi::SimpleTextInputProtocol *const con_in = firmware.system_table()->con_in;
  firmware.system_table()->con_in = nullptr;
  efi::InputKey key{};
  EXPECT_EQ(stub::wait_for_key_or_timeout(1000, key), Status::UNSUPPORTED);
  // The missing console input is noticed before the timer is created, which leaves nothing to
  // close.
  EXPECT_EQ(firmware.call_count(Service::CREATE_EVENT), 0u);
  firmware.system_table()->con_in = con_in;
}

}  // namespace
