/*
 * Keys wait in a queue sorted by arrival time, and the simulated clock decides when the front one
 * can be read. The function placed in ConIn answers with an injected status if there is one and
 * otherwise forwards to the single live Keyboard, found through a static pointer. The wait event
 * and the read both take their timing from the front of the queue.
 */
#include "tests/firmware/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/firmware/events.h"
#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

Keyboard *Keyboard::current_ = nullptr;

namespace {

efi::Status read_key_stroke(efi::SimpleTextInputProtocol *, efi::InputKey *key) {
  if (auto injected = TestFirmware::current().calls().enter(Service::READ_KEY_STROKE)) return *injected;
  return Keyboard::current().read_key_stroke(key);
}

}  // namespace

Keyboard::Keyboard(TestFirmware &firmware, Events &events) : firmware_(firmware), events_(events) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one keyboard may exist at a time\n");
    std::abort();
  }
  current_ = this;
  efi::SimpleTextInputProtocol &in = *firmware_.system_table()->con_in;
  in.read_key_stroke = test_firmware::read_key_stroke;
  // Signalled while a key has arrived and not been read.
  in.wait_for_key = events_.add_event([this]() -> std::optional<uint64_t> {
    if (keys_.empty()) return std::nullopt;
    return keys_.front().at;
  });
}

Keyboard::~Keyboard() {
  efi::SimpleTextInputProtocol &in = *firmware_.system_table()->con_in;
  // The event's callback captures this keyboard, so the event goes first, while ConIn still holds
  // its handle.
  events_.remove_event(in.wait_for_key);
  in.wait_for_key = nullptr;
  leave_unimplemented<Service::READ_KEY_STROKE>(in.read_key_stroke);
  current_ = nullptr;
}

Keyboard &Keyboard::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: ReadKeyStroke was called with no keyboard in place\n");
    std::abort();
  }
  return *current_;
}

void Keyboard::press(efi::InputKey key, uint64_t at) {
  // Keys with equal times keep the order of the calls: after times 5, 10 and 10, another 10 goes
  // last and a 7 goes second.
  const auto later = std::upper_bound(keys_.begin(), keys_.end(), at,
                                      [](uint64_t time, const Press &p) { return time < p.at; });
  keys_.insert(later, Press{key, at});
}

efi::Status Keyboard::read_key_stroke(efi::InputKey *key) {
  if (key == nullptr) return efi::Status::INVALID_PARAMETER;
  // A key for time 100 is NOT_READY at 99 and readable at 100.
  if (keys_.empty() || keys_.front().at > events_.now()) return efi::Status::NOT_READY;
  *key = keys_.front().key;
  keys_.pop_front();
  return efi::Status::SUCCESS;
}

}  // namespace test_firmware
