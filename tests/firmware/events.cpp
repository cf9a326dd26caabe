#include "tests/firmware/events.h"

#include <cstdio>
#include <cstdlib>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

Events *Events::current_ = nullptr;

namespace {

efi::Status create_event(uint32_t type, efi::Tpl tpl, efi::EventNotify notify, void *context, efi::Event *event) {
  if (auto injected = TestFirmware::current().calls().enter(Service::CREATE_EVENT)) return *injected;
  return Events::current().create_event(type, tpl, notify, context, event);
}

efi::Status set_timer(efi::Event event, efi::TimerDelay type, uint64_t trigger_time) {
  if (auto injected = TestFirmware::current().calls().enter(Service::SET_TIMER)) return *injected;
  return Events::current().set_timer(event, type, trigger_time);
}

efi::Status wait_for_event(efi::Uintn count, efi::Event *events, efi::Uintn *index) {
  if (auto injected = TestFirmware::current().calls().enter(Service::WAIT_FOR_EVENT)) return *injected;
  return Events::current().wait_for_event(count, events, index);
}

efi::Status close_event(efi::Event event) {
  if (auto injected = TestFirmware::current().calls().enter(Service::CLOSE_EVENT)) return *injected;
  return Events::current().close_event(event);
}

efi::Status stall(efi::Uintn microseconds) {
  if (auto injected = TestFirmware::current().calls().enter(Service::STALL)) return *injected;
  return Events::current().stall(microseconds);
}

// Timer settings count 100 ns; the clock counts microseconds, rounded up so
// that a timer never fires early.
uint64_t microseconds_of(uint64_t hundred_nanoseconds) { return (hundred_nanoseconds + 9) / 10; }

}  // namespace

Events::Events(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one event service may exist at a time\n");
    std::abort();
  }
  current_ = this;
  efi::BootServices &bs = *firmware_.boot_services();
  bs.create_event = test_firmware::create_event;
  bs.set_timer = test_firmware::set_timer;
  bs.wait_for_event = test_firmware::wait_for_event;
  bs.close_event = test_firmware::close_event;
  bs.stall = test_firmware::stall;
  firmware_.reseal();
}

Events::~Events() {
  efi::BootServices &bs = *firmware_.boot_services();
  leave_unimplemented<Service::CREATE_EVENT>(bs.create_event);
  leave_unimplemented<Service::SET_TIMER>(bs.set_timer);
  leave_unimplemented<Service::WAIT_FOR_EVENT>(bs.wait_for_event);
  leave_unimplemented<Service::CLOSE_EVENT>(bs.close_event);
  leave_unimplemented<Service::STALL>(bs.stall);
  firmware_.reseal();
  current_ = nullptr;
}

Events &Events::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: an event service was called with no events in place\n");
    std::abort();
  }
  return *current_;
}

efi::Event Events::add_event(std::function<std::optional<uint64_t>()> signal_time) {
  events_.push_back(Record{});
  events_.back().signal_time = std::move(signal_time);
  return &events_.back();
}

void Events::remove_event(efi::Event event) {
  events_.remove_if([event](const Record &r) { return &r == event; });
}

Events::Record *Events::find(efi::Event event) {
  for (Record &record : events_)
    if (&record == event) return &record;
  return nullptr;
}

std::optional<uint64_t> Events::next_time(const Record &record) const {
  if (record.signal_time) return record.signal_time();
  if (record.signalled) return now_;
  return record.deadline;
}

// Whether the event is signalled now; a timer whose deadline has passed
// fires (and a periodic one is armed again).
bool Events::signalled(Record &record) {
  if (record.signal_time) {
    const std::optional<uint64_t> at = record.signal_time();
    return at && *at <= now_;
  }
  if (record.deadline && *record.deadline <= now_) {
    record.signalled = true;
    record.deadline = record.period != 0 ? std::optional<uint64_t>(*record.deadline + record.period) : std::nullopt;
  }
  return record.signalled;
}

efi::Status Events::create_event(uint32_t type, efi::Tpl, efi::EventNotify notify, void *, efi::Event *event) {
  if (event == nullptr) return efi::Status::INVALID_PARAMETER;
  if ((type & (efi::EVT_NOTIFY_WAIT | efi::EVT_NOTIFY_SIGNAL)) != 0 || notify != nullptr) {
    std::fprintf(stderr, "test firmware: events with notify functions are not implemented\n");
    std::abort();
  }
  if ((type & ~efi::EVT_TIMER) != 0) {
    std::fprintf(stderr, "test firmware: events other than timers are not implemented\n");
    std::abort();
  }
  events_.push_back(Record{});
  events_.back().timer = (type & efi::EVT_TIMER) != 0;
  *event = &events_.back();
  return efi::Status::SUCCESS;
}

efi::Status Events::set_timer(efi::Event event, efi::TimerDelay type, uint64_t trigger_time) {
  Record *record = find(event);
  if (record == nullptr || !record->timer) return efi::Status::INVALID_PARAMETER;
  switch (type) {
    case efi::TimerDelay::CANCEL:
      record->deadline.reset();
      record->period = 0;
      return efi::Status::SUCCESS;
    case efi::TimerDelay::RELATIVE:
      timer_settings_.push_back(trigger_time);
      record->deadline = now_ + microseconds_of(trigger_time);
      record->period = 0;
      return efi::Status::SUCCESS;
    case efi::TimerDelay::PERIODIC:
      timer_settings_.push_back(trigger_time);
      record->period = microseconds_of(trigger_time == 0 ? 1 : trigger_time);
      record->deadline = now_ + record->period;
      return efi::Status::SUCCESS;
  }
  return efi::Status::INVALID_PARAMETER;
}

efi::Status Events::wait_for_event(efi::Uintn count, efi::Event *events, efi::Uintn *index) {
  if (count == 0 || events == nullptr || index == nullptr) return efi::Status::INVALID_PARAMETER;
  for (efi::Uintn i = 0; i < count; ++i) {
    if (find(events[i]) == nullptr) {
      *index = i;
      return efi::Status::INVALID_PARAMETER;
    }
  }
  for (;;) {
    for (efi::Uintn i = 0; i < count; ++i) {
      Record &record = *find(events[i]);
      if (signalled(record)) {
        record.signalled = false;  // waiting on an event resets it
        *index = i;
        return efi::Status::SUCCESS;
      }
    }
    // Nothing yet: time moves on to the earliest moment one may signal.
    std::optional<uint64_t> earliest;
    for (efi::Uintn i = 0; i < count; ++i) {
      const std::optional<uint64_t> at = next_time(*find(events[i]));
      if (at && (!earliest || *at < *earliest)) earliest = at;
    }
    if (!earliest) {
      std::fprintf(stderr, "test firmware: WaitForEvent would wait forever\n");
      std::abort();
    }
    if (*earliest > now_) now_ = *earliest;
  }
}

efi::Status Events::close_event(efi::Event event) {
  Record *record = find(event);
  // CloseEvent has no error to report: closing what is not an open event
  // (twice, or another part's) is the caller's fault.
  if (record == nullptr || record->signal_time) {
    std::fprintf(stderr, "test firmware: CloseEvent of an event that is not open\n");
    std::abort();
  }
  remove_event(event);
  return efi::Status::SUCCESS;
}

efi::Status Events::stall(efi::Uintn microseconds) {
  stalls_.push_back(microseconds);
  now_ += microseconds;
  return efi::Status::SUCCESS;
}

}  // namespace test_firmware
