// Fuzzes the measured-boot log copy over logs and final-events tables that a
// firmware makes: the input chooses the formats the TPM holds, the
// algorithms of the format-2 header, each entry's PCR, type, digests and
// event data, which entry the firmware reports as the last one, and the
// events of the final-events table. The entries are laid out as the TCG
// specifications lay them out, so the sizes the stub takes from them are
// the ones a firmware would report; the record it installs must hold the
// log up to the end of the last entry and the size of the final events up
// to the first event that ends the walk (type 0 with no data).
#include <cstring>
#include <optional>
#include <vector>

#include "stub/efi.h"
#include "stub/efi_guids.h"
#include "stub/event_log.h"
#include "stub/globals.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/tcg2.h"
#include "tests/firmware/test_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/stub/data_section.h"
#include "tests/host/stub/tcg_log_bytes.h"

namespace {

using stub_test::Algorithm;
using stub_test::Bytes;
using stub_test::get32;
using stub_test::put16;
using stub_test::put32;

constexpr uint32_t FORMAT_1 = efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2;
constexpr uint32_t FORMAT_2 = efi::TCG2_EVENT_LOG_FORMAT_TCG_2;
constexpr uint32_t MAX_ENTRIES = 24;

// Mostly small types, with type 0 (which ends a walk when its data is
// empty) and EV_NO_ACTION among them; sometimes any 32-bit value.
uint32_t event_type(fuzz::Input &in) {
  const uint8_t choice = in.byte();
  if (choice < 0xc0) return choice % 8;
  return static_cast<uint32_t>(in.u64());
}

Bytes event_data(fuzz::Input &in) {
  const uint8_t choice = in.byte();
  const uint32_t size = choice < 0xf0 ? choice % 48 : 48 + in.u16() % 2000;
  Bytes data(size);
  for (uint8_t &b : data) b = in.byte();
  return data;
}

// One to five distinct algorithms with digests of up to 64 bytes.
std::vector<Algorithm> algorithms(fuzz::Input &in) {
  std::vector<Algorithm> list;
  for (int n = in.byte() % 5 + 1; n > 0; --n) {
    const auto id = static_cast<uint16_t>(in.byte() % 4 == 0 ? in.u16() : in.byte() % 20);
    bool taken = false;
    for (const Algorithm &a : list) taken |= a.id == id;
    if (!taken) list.push_back({id, static_cast<uint16_t>(in.byte() % 65)});
  }
  return list;
}

// A TCG_PCR_EVENT2 with a digest for every algorithm of the header, and the
// size the stub must find for it.
struct Event2 {
  Bytes bytes;
  uint32_t expected_size;
};
Event2 event2(fuzz::Input &in, const std::vector<Algorithm> &list) {
  Bytes b;
  put32(b, in.byte() % 24);
  const uint32_t type = event_type(in);
  put32(b, type);
  put32(b, static_cast<uint32_t>(list.size()));
  for (const Algorithm &a : list) {
    put16(b, a.id);
    for (uint32_t i = 0; i < a.digest_size; ++i) b.push_back(in.byte());
  }
  const Bytes data = event_data(in);
  put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  const bool ends_walk = type == 0 && data.empty();
  return {b, ends_walk ? 0 : static_cast<uint32_t>(b.size())};
}

struct Log {
  Bytes bytes;
  std::optional<uint32_t> last_entry;  // offset within bytes
  uint32_t expected_size = 0;           // what the record must hold of it
};

// Where the firmware says the last entry is: usually the last one laid out,
// sometimes an earlier one, sometimes nowhere (an empty log).
template <typename Entry>
void choose_last(fuzz::Input &in, Log &log, const std::vector<uint32_t> &offsets, const std::vector<Entry> &sizes) {
  const uint8_t choice = in.byte();
  if (offsets.empty() || choice >= 0xf8) return;
  const size_t index = choice < 0xc0 ? offsets.size() - 1 : choice % offsets.size();
  log.last_entry = offsets[index];
  log.expected_size = offsets[index] + sizes[index];
}

Log format1_log(fuzz::Input &in) {
  Log log;
  std::vector<uint32_t> offsets, sizes;
  for (uint32_t n = in.byte() % MAX_ENTRIES; n > 0; --n) {
    Bytes sha1(20);
    for (uint8_t &b : sha1) b = in.byte();
    const uint32_t pcr = in.byte() % 24;
    const uint32_t type = event_type(in);
    const Bytes entry = stub_test::pcr_event(pcr, type, sha1, event_data(in));
    offsets.push_back(static_cast<uint32_t>(log.bytes.size()));
    sizes.push_back(static_cast<uint32_t>(entry.size()));
    log.bytes.insert(log.bytes.end(), entry.begin(), entry.end());
  }
  choose_last(in, log, offsets, sizes);
  return log;
}

// The header, then events; the header as the last entry gives no size (its
// digest count, the first word of its zero SHA-1 field, matches no header).
Log format2_log(fuzz::Input &in, const std::vector<Algorithm> &list) {
  Log log;
  log.bytes = stub_test::header(list);
  std::vector<uint32_t> offsets{0}, sizes{0};
  for (uint32_t n = in.byte() % MAX_ENTRIES; n > 0; --n) {
    const Event2 e = event2(in, list);
    offsets.push_back(static_cast<uint32_t>(log.bytes.size()));
    sizes.push_back(e.expected_size);
    log.bytes.insert(log.bytes.end(), e.bytes.begin(), e.bytes.end());
  }
  choose_last(in, log, offsets, sizes);
  return log;
}

struct FinalEvents {
  Bytes table;
  uint32_t expected_size = 0;
};
FinalEvents final_events(fuzz::Input &in, const std::vector<Algorithm> &list) {
  FinalEvents f;
  Bytes events;
  uint32_t number = 0;
  bool walking = true;
  for (uint32_t n = in.byte() % MAX_ENTRIES; n > 0; --n, ++number) {
    const Event2 e = event2(in, list);
    events.insert(events.end(), e.bytes.begin(), e.bytes.end());
    if (e.expected_size == 0) walking = false;
    if (walking) f.expected_size += e.expected_size;
  }
  put32(f.table, 1);  // version
  put32(f.table, 0);
  put32(f.table, number);
  put32(f.table, 0);
  f.table.insert(f.table.end(), events.begin(), events.end());
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t layout = in.byte();
  const uint32_t supported = (layout & 3) != 0 ? layout & 3 : test_firmware::Tcg2::BOTH_FORMATS;
  const bool holds_format1 = (layout & 4) != 0;
  const bool holds_format2 = (layout & 8) != 0;
  const bool final_table = (layout & 16) != 0;

  const std::vector<Algorithm> list = algorithms(in);
  const Log log1 = format1_log(in);
  const Log log2 = format2_log(in, list);
  const FinalEvents final = final_events(in, list);

  stub_test::reset_data_section();
  test_firmware::TestFirmware firmware;
  system_table = firmware.system_table();
  test_firmware::ConfigurationTables tables(firmware);
  test_firmware::LocateProtocol locator(firmware);
  test_firmware::Tcg2 tpm(locator, supported);
  if (holds_format1) tpm.set_log(FORMAT_1, log1.bytes, log1.last_entry);
  if (holds_format2) tpm.set_log(FORMAT_2, log2.bytes, log2.last_entry);
  if (final_table) tpm.set_final_events(tables, final.table);

  stub::install_event_log_table();
  system_table = nullptr;

  // The format-2 log when the TPM supports and holds one, else format 1.
  const bool use2 = (supported & FORMAT_2) != 0 && holds_format2;
  const bool use1 = !use2 && (supported & FORMAT_1) != 0 && holds_format1;
  const auto *record = static_cast<const uint8_t *>(tables.find(TOVIX_EFI_EVENT_LOG_GUID));
  if (!use1 && !use2) {
    FUZZ_CHECK(record == nullptr);
    FUZZ_CHECK(firmware.pool().live_blocks() == 0);
    return 0;
  }
  const Log &log = use2 ? log2 : log1;
  FUZZ_CHECK(record != nullptr);
  const auto block = firmware.pool().block(record);
  FUZZ_CHECK(block.has_value() && block->type == efi::MemoryType::LOADER_DATA);
  FUZZ_CHECK(firmware.pool().live_blocks() == 1);
  FUZZ_CHECK(block->size == log.expected_size + 12);
  FUZZ_CHECK(get32(record) == log.expected_size);
  FUZZ_CHECK(get32(record + 4) == (use2 && final_table ? final.expected_size : 0));
  FUZZ_CHECK(record[8] == (use2 ? FORMAT_2 : FORMAT_1));
  FUZZ_CHECK(log.expected_size == 0 || std::memcmp(record + 9, log.bytes.data(), log.expected_size) == 0);
  for (uint32_t i = 0; i < 3; ++i) FUZZ_CHECK(record[9 + log.expected_size + i] == 0);
  return 0;
}
