// The measured-boot log table, against the test firmware's TPM: logs of both
// formats crafted entry by entry as the TCG specifications lay them out.
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stub/efi.h"
#include "stub/event_log.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/tcg2.h"
#include "tests/host/stub/stub_test.h"
#include "tests/host/stub/tcg_log_bytes.h"

namespace {

using efi::Status;
using stub_test::Algorithm;
using stub_test::append;
using stub_test::Bytes;
using stub_test::get32;
using stub_test::header;
using stub_test::pcr_event;
using stub_test::put16;
using stub_test::put32;
using stub_test::put64;
using stub_test::spec_id_data;
using test_firmware::Injection;
using test_firmware::Service;
using test_firmware::Tcg2;

constexpr uint32_t FORMAT_1 = efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2;
constexpr uint32_t FORMAT_2 = efi::TCG2_EVENT_LOG_FORMAT_TCG_2;

constexpr uint16_t SHA1 = 0x0004, SHA256 = 0x000b, SM3 = 0x0012;
constexpr uint32_t EV_SEPARATOR = 4, EV_EFI_ACTION = 0x80000007;
using stub_test::EV_NO_ACTION;

const std::string ALLOCATION_ERROR = "EFI stub: ERROR: Unable to allocate memory for event log\r\n";

// Byte i is seed + i * 13 cut to eight bits, so the content repeats on every run and a byte copied
// to the wrong offset is likely to show. With seed 1 the first bytes are 1, 14, 27.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// These lists feed both the header and the events, so the digest sizes in the two agree unless a
// case makes them differ. Objects at namespace scope are initialised in the order they are
// written, so this must stay above the constants built from it, such as FINAL_A.
const std::vector<Algorithm> SHA1_SHA256 = {{SHA1, 20}, {SHA256, 32}};
const std::vector<Algorithm> SHA1_ONLY = {{SHA1, 20}};

// A TCG_PCR_EVENT2 with the digests given (count overrides their number).
Bytes event2(uint32_t pcr, uint32_t type, const std::vector<Algorithm> &digests, const Bytes &data,
             std::optional<uint32_t> count = std::nullopt) {
  Bytes b;
  put32(b, pcr);
  put32(b, type);
  // An override changes the count field alone. With two digests and a count of 3, the bytes still
  // hold two digests and then the event size, which makes the entry contradict itself.
  put32(b, count.value_or(digests.size()));
  uint8_t seed = 0x31;
  for (const Algorithm &a : digests) {
    put16(b, a.id);
    // The seed moves on with each digest, 0x31 and then 0x32, so no two digests of an entry start
    // with the same byte.
    append(b, pattern(a.digest_size, seed++));
  }
  put32(b, data.size());
  append(b, data);
  return b;
}

// A log from its entries; offsets holds where each entry starts.
struct Log {
  Bytes bytes;
  std::vector<uint32_t> offsets;
};
Log log_of(const std::vector<Bytes> &entries) {
  Log log;
  for (const Bytes &e : entries) {
    // The offset is taken before the entry is appended, so the first is 0 and offsets.back() is
    // where the last entry begins. Tests pass that value to set_log as the last entry.
    log.offsets.push_back(log.bytes.size());
    append(log.bytes, e);
  }
  return log;
}

// A version of 1 and the event count, eight bytes each, come before the packed events. The number
// is written as given and never compared with events.size(), so a case can claim more or fewer
// events than it supplies.
Bytes final_events(uint64_t number, const std::vector<Bytes> &events) {
  Bytes b;
  put64(b, 1);
  put64(b, number);
  for (const Bytes &e : events) append(b, e);
  return b;
}

// ---- event2_size over crafted entries ----

struct SizeCase {
  // This text also becomes the test's name through test_name, and GoogleTest needs names to be
  // unique within an instantiation, so two rows must not share a description.
  const char *what;
  Bytes first;
  Bytes event;
  uint32_t expected;
};

using stub_test::test_name;

// The entry is taken by value, so the caller's copy stays intact for the other rows. at() throws
// on an offset beyond the entry instead of writing outside it.
Bytes with_byte(Bytes b, size_t offset, uint8_t value) {
  b.at(offset) = value;
  return b;
}

// An expected size of 0 means the entry is rejected. Type 0 and event size 0 are rejected only
// together: type 0 with one data byte gives 73, and a separator without data gives 72. In the row
// that lists SHA1 twice, taking the later 48-byte listing would give 104 instead of 76.
std::vector<SizeCase> size_cases() {
  // The header is a format-1 entry: PCR index at 0, type at 4, a 20-byte digest at 8, event size
  // at 28 and data from 32. The altered rows rely on this: 8 + 19 is the digest's last byte, and
  // 32 + 14 and 32 + 15 are the last two bytes of the 16-byte signature.
  const Bytes h = header(SHA1_SHA256);
  const Bytes e = event2(0, EV_SEPARATOR, SHA1_SHA256, {0, 0, 0, 0});
  // Index, type and count take 12 bytes, each digest adds a two-byte algorithm id, and the event
  // size and four data bytes follow: 12 + 22 + 34 + 4 + 4 = 76.
  const uint32_t full = 12 + (2 + 20) + (2 + 32) + 4 + 4;
  return {
      {"two digests", h, e, full},
      {"one digest, its event size unaligned", header(SHA1_ONLY),
       event2(7, EV_EFI_ACTION, SHA1_ONLY, pattern(5, 1)), 12 + 22 + 4 + 5},
      {"type 0 with event data", h, event2(0, 0, SHA1_SHA256, {1}), full - 3},
      {"type 0 and event size 0", h, event2(0, 0, SHA1_SHA256, {}), 0},
      {"event size 0 with a type", h, event2(0, EV_SEPARATOR, SHA1_SHA256, {}), full - 4},
      {"digest count below the header's", h, event2(0, EV_SEPARATOR, SHA1_ONLY, {1}), 0},
      {"digest count above the header's", h, event2(0, EV_SEPARATOR, SHA1_SHA256, {1}, 3), 0},
      {"an algorithm the header does not list", h, event2(0, EV_SEPARATOR, {{SHA1, 20}, {SM3, 32}}, {1}), 0},
      {"the first listing of an algorithm counts",
       pcr_event(0, EV_NO_ACTION, Bytes(20, 0), spec_id_data({{SHA1, 20}, {SHA256, 32}, {SHA1, 48}}, 2)), e, full},
      {"header with a PCR index", with_byte(h, 0, 1), e, 0},
      {"header of another type", with_byte(h, 4, EV_SEPARATOR), e, 0},
      {"header with a digest byte set", with_byte(h, 8 + 19, 1), e, 0},
      {"header with another signature", with_byte(h, 32 + 14, '2'), e, 0},
      {"header signature without its NUL", with_byte(h, 32 + 15, ' '), e, 0},
      {"header with no algorithms", pcr_event(0, EV_NO_ACTION, Bytes(20, 0), spec_id_data({}, 0)),
       event2(0, EV_SEPARATOR, {}, {1}, 0), 0},
      {"the header read as an event", h, h, 0},
  };
}

class Event2Size : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Event2Size, WalksTheDigestsTheHeaderDescribes) {
  const SizeCase &c = GetParam();
  // The event sits at an odd address, as packed entries may.
  Bytes buffer(1);
  append(buffer, c.event);
  EXPECT_EQ(stub::event2_size(buffer.data() + 1, c.first.data()), c.expected);
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SizeCase. With it a failure shows the row's description rather than a dump of its bytes.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(Table, Event2Size, ::testing::ValuesIn(size_cases()),
                         [](const ::testing::TestParamInfo<SizeCase> &info) { return test_name(info.param.what); });

// ---- install_event_log_table ----

class EventLog : public stub_test::StubTest {
 protected:
  EventLog() : tables(firmware), locator(firmware) {}

  // The new Tcg2 is built before the assignment destroys the old one. A test that attaches more
  // than once resets tpm first, so that two never share the locator.
  void attach_tpm(uint32_t formats = Tcg2::BOTH_FORMATS) { tpm = std::make_unique<Tcg2>(locator, formats); }

  // The lookup goes through the configuration table, as a later reader's would, and gives null
  // when no record is installed.
  const uint8_t *record() { return static_cast<const uint8_t *>(tables.find(TOVIX_EFI_EVENT_LOG_GUID)); }

  // Checks the installed record against what it must hold.
  void expect_record(uint32_t format, const Bytes &log, uint32_t log_size, uint32_t final_size) {
    const uint8_t *r = record();
    // A fatal assertion in a helper returns from the helper only. The calling test goes on, so
    // nothing after the call may assume that a record exists.
    ASSERT_NE(r, nullptr);
    const auto block = firmware.pool().block(r);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->type, efi::MemoryType::LOADER_DATA);
    // Nine bytes of fields come before the log: two 32-bit sizes and the format byte. The other
    // three of the 12 lie after it, so a log of 145 bytes needs a block of 157.
    EXPECT_EQ(block->size, log_size + 12u);
    EXPECT_EQ(get32(r), log_size);
    EXPECT_EQ(get32(r + 4), final_size);
    EXPECT_EQ(r[8], format);
    // Only the first log_size bytes are compared, so a caller can pass the firmware's whole log
    // even when the record is expected to end before its last entry.
    EXPECT_EQ(Bytes(r + 9, r + 9 + log_size), Bytes(log.begin(), log.begin() + log_size));
    EXPECT_EQ(Bytes(r + 9 + log_size, r + 12 + log_size), Bytes(3, 0));
    // The record must be the one pool block left, so any temporary buffer that was not freed fails
    // here.
    EXPECT_EQ(firmware.pool().live_blocks(), 1u);
  }

  // Both halves matter: a record can be missing from the table while its memory is still held.
  void expect_nothing() {
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(firmware.pool().live_blocks(), 0u);
  }

  test_firmware::ConfigurationTables tables;
  test_firmware::LocateProtocol locator;
  // The TPM is built on locator, and members are destroyed in reverse order of declaration.
  // Declaring tpm after locator makes it go first.
  std::unique_ptr<Tcg2> tpm;
};

Log format2_log() {
  return log_of({header(SHA1_SHA256), event2(0, EV_EFI_ACTION, SHA1_SHA256, pattern(9, 3)),
                 event2(7, EV_SEPARATOR, SHA1_SHA256, {0, 0, 0, 0})});
}

Log format1_log() {
  return log_of({pcr_event(0, 8, pattern(20, 1), pattern(16, 2)), pcr_event(4, EV_SEPARATOR, pattern(20, 3), {0, 0, 0, 0}),
                 pcr_event(7, EV_EFI_ACTION, pattern(20, 4), pattern(29, 5))});
}

TEST_F(EventLog, CopiesAFormat2LogWithTheFinalEventsSoFar) {
  attach_tpm();
  const Log log = format2_log();
  tpm->set_log(FORMAT_2, log.bytes, log.offsets.back());
  const Bytes first = event2(0, EV_EFI_ACTION, SHA1_SHA256, pattern(3, 9));
  const Bytes second = event2(1, EV_SEPARATOR, SHA1_SHA256, {0, 0, 0, 0});
  tpm->set_final_events(tables, final_events(2, {first, second}));

  stub::install_event_log_table();

  // One call, for format 2: once that yields a log, format 1 must not be asked for.
  EXPECT_EQ(tpm->calls(), std::vector<uint32_t>{FORMAT_2});
  // The final events are counted, not copied: 75 + 76 = 151 goes into the size field, while the
  // block holds only the log.
  expect_record(FORMAT_2, log.bytes, log.bytes.size(), first.size() + second.size());
  EXPECT_EQ(console(), "");
}

struct Fallback {
  const char *what;
  uint32_t formats;                  // what the TPM supports
  bool format2_log;                  // whether it holds a format-2 log
  std::optional<Injection> injection;
};

class EventLogFallback : public EventLog, public ::testing::WithParamInterface<Fallback> {};

TEST_P(EventLogFallback, TakesTheFormat1LogWhenFormat2GivesNone) {
  const Fallback &c = GetParam();
  attach_tpm(c.formats);
  const Log log = format1_log();
  tpm->set_log(FORMAT_1, log.bytes, log.offsets.back());
  // The last-entry offset of 0 has no effect here, because the row that sets this log also makes
  // the format-2 call fail.
  if (c.format2_log) tpm->set_log(FORMAT_2, format2_log().bytes, 0);
  if (c.injection) firmware.inject(*c.injection);
  // A final-events table belongs to format 2 only.
  tpm->set_final_events(tables, final_events(1, {event2(0, EV_SEPARATOR, SHA1_SHA256, {1})}));

  stub::install_event_log_table();

  // Format 2 is asked for first even when the TPM supports only format 1, so the order of calls is
  // the same in every row.
  EXPECT_EQ(tpm->calls(), (std::vector<uint32_t>{FORMAT_2, FORMAT_1}));
  // (last - location) + 32 + the last entry's event size: the whole log.
  expect_record(FORMAT_1, log.bytes, log.bytes.size(), 0);
  EXPECT_EQ(console(), "");
}

void PrintTo(const Fallback &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(
    Table, EventLogFallback,
    ::testing::Values(Fallback{"format 2 failing", Tcg2::BOTH_FORMATS, true,
                               Injection{Service::TCG2_GET_EVENT_LOG, Status::DEVICE_ERROR}},
                      Fallback{"format 2 at location 0", Tcg2::BOTH_FORMATS, false, std::nullopt},
                      Fallback{"format 2 unsupported", FORMAT_1, false, std::nullopt}),
    [](const ::testing::TestParamInfo<Fallback> &info) { return test_name(info.param.what); });

TEST_F(EventLog, NoProtocolOrNoLogLeavesNothingAndPrintsNothing) {
  struct Case {
    const char *what;
    bool tpm;
    uint32_t formats;
    std::optional<Injection> injection;
    // Checked only when a TPM is attached. A failing LocateProtocol must leave it at 0, while a
    // missing or failing log in format 2 must still lead to the second call.
    size_t get_event_log_calls;
  };
  const Case cases[] = {
      {"no TCG2 protocol", false, 0, std::nullopt, 0},
      {"LocateProtocol failing", true, Tcg2::BOTH_FORMATS,
       Injection{Service::LOCATE_PROTOCOL, Status::DEVICE_ERROR}, 0},
      {"no log in either format", true, Tcg2::BOTH_FORMATS, std::nullopt, 2},
      {"both formats failing", true, Tcg2::BOTH_FORMATS,
       Injection{Service::TCG2_GET_EVENT_LOG, Status::DEVICE_ERROR, 1, 2}, 2},
      {"format 1 failing after format 2 at location 0", true, Tcg2::BOTH_FORMATS,
       Injection{Service::TCG2_GET_EVENT_LOG, Status::DEVICE_ERROR, 2}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The TPM of the previous case has to go before the next is attached, and the case without a
    // protocol needs none left over.
    tpm.reset();
    if (c.tpm) attach_tpm(c.formats);
    if (c.injection) firmware.inject(*c.injection);
    stub::install_event_log_table();
    if (tpm) EXPECT_EQ(tpm->calls().size(), c.get_event_log_calls);
    expect_nothing();
  }
  // This count runs over all the cases together: memory may be requested only once a log has been
  // found.
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 0u);
  EXPECT_EQ(console(), "");
}

struct LastEntryCase {
  const char *what;
  Bytes last;            // the entry the firmware reports last
  // When false, the expected size is the offset of the last entry, so the two entries before it
  // are kept and the rejected one adds nothing.
  bool counted;          // whether it counts towards the log size
};

class EventLogLastEntry : public EventLog, public ::testing::WithParamInterface<LastEntryCase> {};

TEST_P(EventLogLastEntry, ALastEntryThatFailsTheChecksEndsTheLogWhereItBegins) {
  const LastEntryCase &c = GetParam();
  attach_tpm();
  const Log log = log_of({header(SHA1_SHA256), event2(0, EV_EFI_ACTION, SHA1_SHA256, pattern(9, 3)), c.last});
  tpm->set_log(FORMAT_2, log.bytes, log.offsets.back());

  stub::install_event_log_table();

  expect_record(FORMAT_2, log.bytes, c.counted ? log.bytes.size() : log.offsets.back(), 0);
  EXPECT_EQ(console(), "");
}

void PrintTo(const LastEntryCase &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(
    Table, EventLogLastEntry,
    ::testing::Values(
        LastEntryCase{"a valid last entry", event2(0, EV_SEPARATOR, SHA1_SHA256, {1, 2}), true},
        LastEntryCase{"an unknown algorithm", event2(0, EV_SEPARATOR, {{SHA1, 20}, {0x0027, 48}}, {1}), false},
        LastEntryCase{"a digest count unlike the header's", event2(0, EV_SEPARATOR, SHA1_ONLY, {1}), false},
        LastEntryCase{"type and event size 0", event2(0, 0, SHA1_SHA256, {}), false}),
    [](const ::testing::TestParamInfo<LastEntryCase> &info) { return test_name(info.param.what); });

// Read as an event, the header has size 0, as the table for event2_size expects. The log size is
// then offset 0 plus 0, yet a 12-byte record is still installed.
TEST_F(EventLog, ALastEntryThatIsTheHeaderGivesAnEmptyLog) {
  attach_tpm();
  const Log log = log_of({header(SHA1_SHA256)});
  tpm->set_log(FORMAT_2, log.bytes, 0);

  stub::install_event_log_table();

  expect_record(FORMAT_2, log.bytes, 0, 0);
}

TEST_F(EventLog, ALastEntryOf0GivesAnEmptyLogThatStillCountsTheFinalEvents) {
  attach_tpm();
  const Log log = format2_log();
  // No last entry is given, so the firmware reports 0 for it, which is different from an offset of
  // 0 as in the test before. The format-2 log still has a location, so there is no fallback to
  // format 1.
  tpm->set_log(FORMAT_2, log.bytes, std::nullopt);
  const Bytes event = event2(0, EV_SEPARATOR, SHA1_SHA256, {0, 0, 0, 0});
  tpm->set_final_events(tables, final_events(1, {event}));

  stub::install_event_log_table();

  expect_record(FORMAT_2, log.bytes, 0, event.size());
}

struct FinalCase {
  const char *what;
  uint64_t number;
  std::vector<Bytes> events;
  // The expected size sums this many events from the front. With the second of three invalid it is
  // FINAL_A's 79 bytes alone: the valid event after the bad one does not count.
  uint32_t expected_events;  // how many of them count
};

class EventLogFinalEvents : public EventLog, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(EventLogFinalEvents, CountsTheFinalEventsUpToTheFirstInvalidOne) {
  const FinalCase &c = GetParam();
  attach_tpm();
  const Log log = format2_log();
  tpm->set_log(FORMAT_2, log.bytes, log.offsets.back());
  tpm->set_final_events(tables, final_events(c.number, c.events));
  uint32_t expected = 0;
  for (uint32_t i = 0; i < c.expected_events; ++i) expected += c.events[i].size();

  stub::install_event_log_table();

  expect_record(FORMAT_2, log.bytes, log.bytes.size(), expected);
}

const Bytes FINAL_A = event2(0, EV_EFI_ACTION, SHA1_SHA256, pattern(7, 1));
const Bytes FINAL_B = event2(1, EV_SEPARATOR, SHA1_SHA256, {0, 0, 0, 0});
// The digest count and both digest sizes match the header, so only the unlisted algorithm id makes
// this event invalid.
const Bytes FINAL_INVALID = event2(2, EV_SEPARATOR, {{SHA1, 20}, {SM3, 32}}, {1});

void PrintTo(const FinalCase &c, std::ostream *os) { *os << c.what; }
// The last two rows fix how a 64-bit count is read, by its low 32 bits as a signed number:
// 0x80000001 is negative and counts nothing, while 0x100000001 counts one event of the two
// present.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLogFinalEvents,
    ::testing::Values(FinalCase{"three valid events", 3, {FINAL_A, FINAL_B, FINAL_A}, 3},
                      FinalCase{"the second of three invalid", 3, {FINAL_A, FINAL_INVALID, FINAL_B}, 1},
                      FinalCase{"the first invalid", 2, {FINAL_INVALID, FINAL_A}, 0},
                      FinalCase{"fewer counted than present", 1, {FINAL_A, FINAL_B}, 1},
                      FinalCase{"no events", 0, {FINAL_A}, 0},
                      FinalCase{"a count whose low word is negative", 0x80000001, {FINAL_A}, 0},
                      FinalCase{"a count whose low word is 1", 0x100000001, {FINAL_A, FINAL_B}, 1}),
    [](const ::testing::TestParamInfo<FinalCase> &info) { return test_name(info.param.what); });

TEST_F(EventLog, AFailedAllocationLeavesNothingWithAnError) {
  attach_tpm();
  tpm->set_log(FORMAT_2, format2_log().bytes, format2_log().offsets.back());
  firmware.inject({Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES});

  stub::install_event_log_table();

  expect_nothing();
  // Without a record there is nothing to install, so the configuration table call must not be made
  // at all.
  EXPECT_EQ(firmware.call_count(Service::INSTALL_CONFIGURATION_TABLE), 0u);
  EXPECT_EQ(console(), ALLOCATION_ERROR);
}

TEST_F(EventLog, AFailedInstallationFreesTheRecordSilently) {
  attach_tpm();
  tpm->set_log(FORMAT_2, format2_log().bytes, format2_log().offsets.back());
  firmware.inject({Service::INSTALL_CONFIGURATION_TABLE, Status::OUT_OF_RESOURCES});

  stub::install_event_log_table();

  // Exactly one allocation and one free show that the record was really built and then given back,
  // rather than never allocated.
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 1u);
  EXPECT_EQ(firmware.call_count(Service::FREE_POOL), 1u);
  expect_nothing();
  EXPECT_EQ(console(), "");
}

// The firmware's addresses are trusted, but not to the point of copying a
// log whose record would not fit 32 bits.
TEST_F(EventLog, ALogWhoseSizeCannotBeHeldIsNotCopied) {
  struct Case {
    const char *what;
    uint32_t format;
    Bytes bytes;
    uint32_t last_entry;
  };
  // With no data the entry is 32 bytes long, and bytes 28 to 31 are its event size. Set to
  // 0xffffffff, they give a log of 0 + 32 + 0xffffffff = 0x10000001f bytes, which 32-bit
  // arithmetic would wrap to 31.
  Bytes huge_format1 = pcr_event(0, EV_SEPARATOR, Bytes(20, 0), {});
  huge_format1[28] = huge_format1[29] = huge_format1[30] = huge_format1[31] = 0xff;
  const Case cases[] = {
      {"a format-1 event size near 4 GiB", FORMAT_1, huge_format1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tpm.reset();
    attach_tpm();
    tpm->set_log(c.format, c.bytes, c.last_entry);
    stub::install_event_log_table();
    expect_nothing();
  }
  // The size has to be refused before memory is requested; an allocation that was made and then
  // freed would pass expect_nothing but fail here.
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 0u);
  EXPECT_EQ(console(), "");
}

}  // namespace
