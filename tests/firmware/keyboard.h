// The test firmware's console input: ReadKeyStroke and the WaitForKey event
// of ConIn, as the UEFI specification describes them, over keys that a test
// queues for chosen moments of the simulated clock.
//
// A part a test adds when it needs key presses: it fills ConIn on
// construction and leaves it without keys again on destruction.
#pragma once

#include <cstdint>
#include <deque>

#include "stub/efi.h"

namespace test_firmware {

class Events;
class TestFirmware;

class Keyboard {
 public:
  Keyboard(TestFirmware &firmware, Events &events);
  ~Keyboard();
  Keyboard(const Keyboard &) = delete;
  Keyboard &operator=(const Keyboard &) = delete;

  static Keyboard &current();

  // A key that arrives at the given time (microseconds of the clock).
  void press(efi::InputKey key, uint64_t at);
  uint32_t keys_waiting() const { return static_cast<uint32_t>(keys_.size()); }

  efi::Status read_key_stroke(efi::InputKey *key);

 private:
  struct Press {
    efi::InputKey key;
    uint64_t at;
  };

  TestFirmware &firmware_;
  Events &events_;
  std::deque<Press> keys_;  // in arrival order
  static Keyboard *current_;
};

}  // namespace test_firmware
