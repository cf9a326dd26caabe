// The measured-boot log table.
#include "stub/event_log.h"

#include <stddef.h>

#include "lib/string.h"
#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/memory_services.h"

namespace stub {
namespace {

using efi::Status;

// The firmware's structures are packed: read them a byte at a time.
uint32_t read16(const uint8_t *p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t read32(const uint8_t *p) { return read16(p) | (read16(p + 2) << 16); }
void write32(uint8_t *p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// TCG_PCR_EVENT: the entries of a format-1 log and the first of a format-2 log.
constexpr uint32_t PCR_EVENT_TYPE = 4;
constexpr uint32_t PCR_EVENT_DIGEST = 8;
constexpr uint32_t SHA1_DIGEST_SIZE = 20;
constexpr uint32_t PCR_EVENT_SIZE = 28;
constexpr uint32_t PCR_EVENT_DATA = 32;
constexpr uint32_t EV_NO_ACTION = 3;

// TCG_EfiSpecIDEventStruct, as offsets from the start of the first entry.
constexpr uint32_t SPEC_ID_NUMBER_OF_ALGORITHMS = PCR_EVENT_DATA + 24;
constexpr uint32_t SPEC_ID_DIGEST_SIZES = PCR_EVENT_DATA + 28;
constexpr char SPEC_ID_SIGNATURE[16] = "Spec ID Event03";

// TCG_PCR_EVENT2
constexpr uint32_t PCR_EVENT2_DIGEST_COUNT = 8;
constexpr uint32_t PCR_EVENT2_DIGESTS = 12;

// EFI_TCG2_FINAL_EVENTS_TABLE
constexpr uint32_t FINAL_EVENTS_NUMBER = 8;
constexpr uint32_t FINAL_EVENTS_EVENTS = 16;

// The number of algorithms of a specification header, or 0 when first is none.
uint32_t header_algorithms(const uint8_t *first) {
  if (read32(first) != 0 || read32(first + PCR_EVENT_TYPE) != EV_NO_ACTION) return 0;
  for (uint32_t i = 0; i < SHA1_DIGEST_SIZE; ++i)
    if (first[PCR_EVENT_DIGEST + i] != 0) return 0;
  if (memcmp(first + PCR_EVENT_DATA, SPEC_ID_SIGNATURE, sizeof(SPEC_ID_SIGNATURE)) != 0) return 0;
  return read32(first + SPEC_ID_NUMBER_OF_ALGORITHMS);
}

// Whether the header lists the algorithm; its digest size in *size.
bool digest_size(const uint8_t *first, uint32_t algorithms, uint32_t algorithm, uint32_t *size) {
  const uint8_t *pair = first + SPEC_ID_DIGEST_SIZES;
  for (uint32_t i = 0; i < algorithms; ++i, pair += 4) {
    if (read16(pair) != algorithm) continue;
    *size = read16(pair + 2);
    return true;
  }
  return false;
}

const uint8_t *at(uint32_t address) { return static_cast<const uint8_t *>(pointer_to(address)); }

// The bytes taken by the final-events table's events up to the first that
// fails the checks.
uint32_t final_events_size(const uint8_t *first) {
  const auto *table = static_cast<const uint8_t *>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  const uint64_t number = uint64_t{read32(table + FINAL_EVENTS_NUMBER)} |
                          (uint64_t{read32(table + FINAL_EVENTS_NUMBER + 4)} << 32);
  if (number == 0) return 0;
  const auto count = static_cast<int32_t>(static_cast<uint32_t>(number));
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t size = event2_size(table + FINAL_EVENTS_EVENTS + sum, first);
    // An invalid event stops the walk: nothing after it can be located.
    if (size == 0) break;
    sum += size;
  }
  return sum;
}

}  // namespace

uint32_t event2_size(const void *event, const void *first_entry) {
  const auto *first = static_cast<const uint8_t *>(first_entry);
  const auto *start = static_cast<const uint8_t *>(event);
  const uint32_t algorithms = header_algorithms(first);
  if (algorithms == 0) return 0;
  const uint32_t count = read32(start + PCR_EVENT2_DIGEST_COUNT);
  if (count != algorithms) return 0;

  const uint8_t *p = start + PCR_EVENT2_DIGESTS;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!digest_size(first, algorithms, read16(p), &size)) return 0;
    p += 2 + size;
  }
  const uint32_t event_size = read32(p);
  if (read32(start + PCR_EVENT_TYPE) == 0 && event_size == 0) return 0;
  p += 4 + event_size;
  return static_cast<uint32_t>(p - start);
}

void install_event_log_table() {
  void *interface = nullptr;
  if (boot_services().locate_protocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != Status::SUCCESS) return;
  auto *tcg2 = static_cast<efi::Tcg2Protocol *>(interface);

  efi::Tcg2EventLogFormat format = efi::TCG2_EVENT_LOG_FORMAT_TCG_2;
  efi::PhysicalAddress location{}, last{};
  efi::Boolean truncated = efi::FALSE;
  Status status = tcg2->get_event_log(tcg2, format, &location, &last, &truncated);
  if (status != Status::SUCCESS || efi::address_value(location) == 0) {
    format = efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    location = {};
    last = {};
    status = tcg2->get_event_log(tcg2, format, &location, &last, &truncated);
    if (status != Status::SUCCESS || efi::address_value(location) == 0) return;
  }

  const uint32_t log = low_word(location);
  const uint32_t last_entry = low_word(last);
  uint32_t log_size = 0;
  if (efi::address_value(last) != 0) {
    // A last entry before the first is no log this stub can copy.
    if (last_entry < log) return;
    const uint64_t entry_size = format == efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                    ? uint64_t{PCR_EVENT_DATA} + read32(at(last_entry) + PCR_EVENT_SIZE)
                                    : event2_size(at(last_entry), at(log));
    // Nor is one whose record would not fit the stub's 32-bit sizes.
    const uint64_t size = uint64_t{last_entry - log} + entry_size;
    if (size > UINT32_MAX - sizeof(event_log_record)) return;
    log_size = static_cast<uint32_t>(size);
  }

  const uint32_t record_size = log_size + sizeof(event_log_record);
  void *block = nullptr;
  if (boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, record_size, &block) != Status::SUCCESS) {
    log_message("\x01" "3ERROR: Unable to allocate memory for event log\n");
    return;
  }

  const uint32_t final_size = format == efi::TCG2_EVENT_LOG_FORMAT_TCG_2 ? final_events_size(at(log)) : 0;

  auto *record = static_cast<event_log_record *>(block);
  memset(record, 0, record_size);
  write32(record->log_size, log_size);
  write32(record->final_events_size, final_size);
  record->log_format = static_cast<uint8_t>(format);
  memcpy(static_cast<uint8_t *>(block) + offsetof(event_log_record, log_data), at(log), log_size);

  if (boot_services().install_configuration_table(&TOVIX_EFI_EVENT_LOG_GUID, record) != Status::SUCCESS)
    boot_services().free_pool(record);
}

}  // namespace stub
