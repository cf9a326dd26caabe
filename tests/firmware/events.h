// The test firmware's events and time: CreateEvent, SetTimer, WaitForEvent,
// CloseEvent and Stall as the UEFI specification describes them, over a
// simulated clock. Time passes only when a caller waits or stalls, so a test
// of a ten-second wait runs at once and can still tell how long it took.
//
// Events carry no notify functions (a test that asks for one stops the run
// by name). Besides timers, a part of the firmware may add its own events
// whose signal time it computes (the keyboard's WaitForKey).
//
// A part a test adds when it needs the services: constructing it puts them
// into the boot services, destroying it takes them out again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

class Events {
 public:
  explicit Events(TestFirmware &firmware);
  ~Events();
  Events(const Events &) = delete;
  Events &operator=(const Events &) = delete;

  static Events &current();

  // Simulated time since the firmware started, in microseconds.
  uint64_t now() const { return now_; }
  uint32_t live_events() const { return static_cast<uint32_t>(events_.size()); }
  // Every Stall as asked for, in microseconds.
  const std::vector<efi::Uintn> &stalls() const { return stalls_; }
  // Every relative trigger time a timer was armed with, in 100 ns units.
  const std::vector<uint64_t> &timer_settings() const { return timer_settings_; }

  // An event owned by another part: signalled from the time signal_time
  // returns (none: not now and not later without help).
  efi::Event add_event(std::function<std::optional<uint64_t>()> signal_time);
  void remove_event(efi::Event event);

  // Services
  efi::Status create_event(uint32_t type, efi::Tpl notify_tpl, efi::EventNotify notify, void *context,
                           efi::Event *event);
  efi::Status set_timer(efi::Event event, efi::TimerDelay type, uint64_t trigger_time);
  efi::Status wait_for_event(efi::Uintn count, efi::Event *events, efi::Uintn *index);
  efi::Status close_event(efi::Event event);
  efi::Status stall(efi::Uintn microseconds);

 private:
  struct Record {
    bool timer = false;
    std::optional<uint64_t> deadline;    // an armed timer's, in microseconds
    uint64_t period = 0;                 // a periodic timer's, in microseconds
    bool signalled = false;              // a timer that fired and was not waited for yet
    std::function<std::optional<uint64_t>()> signal_time;  // another part's event
  };
  Record *find(efi::Event event);
  bool signalled(Record &record);
  std::optional<uint64_t> next_time(const Record &record) const;

  TestFirmware &firmware_;
  std::list<Record> events_;  // an event is its record's address
  uint64_t now_ = 0;
  std::vector<efi::Uintn> stalls_;
  std::vector<uint64_t> timer_settings_;
  static Events *current_;
};

}  // namespace test_firmware
