// The measured-boot log: a copy of the firmware's TCG2 event log, published
// as a configuration table so that the kernel still finds it after boot
// services have ended.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

// The record installed under TOVIX_EFI_EVENT_LOG_GUID (EfiLoaderData pool of
// log_size + 12 bytes, all little-endian and packed):
//   offset 0  log_size           bytes of log at offset 9
//   offset 4  final_events_size  bytes the final-events table's events held
//                                when the record was made (format 2 only)
//   offset 8  log_format         1 (TCG 1.2) or 2 (TCG 2)
//   offset 9  log_data           the firmware's log from its first entry
//   then three zero bytes.
struct event_log_record {
  uint8_t log_size[4];
  uint8_t final_events_size[4];
  uint8_t log_format;
  uint8_t log_data[3];  // log_size bytes of log, then three zero bytes
};
static_assert(sizeof(event_log_record) == 12);

// The size in bytes of the TCG_PCR_EVENT2 at event, with the digest sizes
// of the specification header that first_entry (the log's first entry) must
// be; 0 when first_entry is no such header, when the event's digest count
// differs from the header's number of algorithms, when one of its digests
// names an algorithm the header does not list, or when its type and event
// size are both 0. Nothing else is checked: the sizes are the firmware's.
uint32_t event2_size(const void *event, const void *first_entry);

// Copies the TCG2 event log (format 2, else format 1) into a new
// event_log_record and installs it. Silent unless the allocation fails; a
// record whose installation fails is freed. Nothing stays behind unless the
// table is installed.
void install_event_log_table();

}  // namespace stub

#pragma GCC visibility pop
