// A TPM of the test firmware: the TCG2 protocol, found with LocateProtocol,
// whose GetEventLog behaves as the TCG EFI Protocol Specification describes
// it, and the final-events configuration table.
//
// The logs lie in the firmware's own memory below 4 GiB (from LOG_BASE), at
// the addresses GetEventLog reports. A format the TPM supports but holds no
// log for answers with a location and a last entry of 0, as a firmware
// without a TPM does; a format it does not support is refused with
// EFI_INVALID_PARAMETER. Every member other than GetEventLog ends the test
// run when called.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class ConfigurationTables;
class LocateProtocol;
class PhysicalMemory;

class Tcg2 {
 public:
  static constexpr uint64_t LOG_BASE = 0x3f000000;
  static constexpr uint64_t LOG_AREA = 0x100000;  // half for each format
  static constexpr uint32_t BOTH_FORMATS = efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2 | efi::TCG2_EVENT_LOG_FORMAT_TCG_2;

  // Publishes the protocol with locator; it is withdrawn again on
  // destruction, and the final-events table with it.
  explicit Tcg2(LocateProtocol &locator, uint32_t supported_formats = BOTH_FORMATS);
  ~Tcg2();
  Tcg2(const Tcg2 &) = delete;
  Tcg2 &operator=(const Tcg2 &) = delete;

  static Tcg2 &current();

  efi::Tcg2Protocol *protocol() { return &protocol_; }

  // The log of a format: its bytes, and the offset of its last entry within
  // them (none: GetEventLog reports a last entry of 0).
  void set_log(efi::Tcg2EventLogFormat format, std::vector<uint8_t> bytes, std::optional<uint32_t> last_entry);
  // Where the log of the format lies.
  static uint64_t log_address(efi::Tcg2EventLogFormat format);

  // Installs the final-events table (its whole bytes: version, number of
  // events, the events) in the configuration tables.
  void set_final_events(ConfigurationTables &tables, std::vector<uint8_t> table);

  // The formats GetEventLog was asked for, in order.
  const std::vector<efi::Tcg2EventLogFormat> &calls() const { return calls_; }

  // Service; injected, when set, is the status a failure injection chose.
  efi::Status get_event_log(efi::Tcg2EventLogFormat format, efi::PhysicalAddress *location,
                            efi::PhysicalAddress *last_entry, efi::Boolean *truncated,
                            std::optional<efi::Status> injected);

 private:
  struct Log {
    uint64_t size;
    std::optional<uint32_t> last_entry;
  };

  LocateProtocol &locator_;
  efi::Tcg2Protocol protocol_{};
  uint32_t supported_;
  std::unique_ptr<PhysicalMemory> memory_;
  std::optional<Log> logs_[2];  // format 1, format 2
  ConfigurationTables *final_events_tables_ = nullptr;
  std::vector<uint8_t> final_events_;
  std::vector<efi::Tcg2EventLogFormat> calls_;
  static Tcg2 *current_;
};

}  // namespace test_firmware
