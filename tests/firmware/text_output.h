// A simple text output protocol that captures what is written to it: every
// OutputString call's text, as the firmware received it.
#pragma once

#include <string>
#include <vector>

#include "stub/efi_services.h"

namespace test_firmware {

// The protocol record comes first, so that the self pointer the caller
// passes leads back to the capture.
struct TextOutput {
  efi::SimpleTextOutputProtocol protocol{};
  efi::SimpleTextOutputMode mode{};
  std::vector<std::u16string> calls;  // the text of each accepted call

  // All accepted text, in order.
  std::u16string text() const;
  // The same converted to UTF-8 (unpaired surrogates as U+FFFD), for tests
  // that compare with readable strings.
  std::string utf8() const;
  void clear() { calls.clear(); }

  static TextOutput &of(efi::SimpleTextOutputProtocol *self) { return *reinterpret_cast<TextOutput *>(self); }
};

std::string utf16_to_utf8(const std::u16string &text);

}  // namespace test_firmware
