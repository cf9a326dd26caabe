// The test firmware's variable store: GetVariable as the UEFI specification
// describes it. Variables are named by a UTF-16 name and a vendor GUID (the
// namespace); each carries its attributes (non-volatile or not, boot-service
// and runtime access) and its bytes.
//
// A part a test adds when it needs the service: constructing it puts
// GetVariable into the runtime services, destroying it takes it out again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

class Variables {
 public:
  // What a variable stored by the firmware itself usually carries.
  static constexpr uint32_t NON_VOLATILE_ATTRIBUTES =
      efi::VARIABLE_NON_VOLATILE | efi::VARIABLE_BOOTSERVICE_ACCESS | efi::VARIABLE_RUNTIME_ACCESS;
  // A variable that lives until the next reset only.
  static constexpr uint32_t VOLATILE_ATTRIBUTES = efi::VARIABLE_BOOTSERVICE_ACCESS | efi::VARIABLE_RUNTIME_ACCESS;

  explicit Variables(TestFirmware &firmware);
  ~Variables();
  Variables(const Variables &) = delete;
  Variables &operator=(const Variables &) = delete;

  static Variables &current();

  // Creates or replaces the variable.
  void set(const std::u16string &name, const efi::Guid &vendor, uint32_t attributes, std::vector<uint8_t> data);

  // One GetVariable call as it arrived.
  struct Call {
    std::u16string name;
    efi::Guid vendor;
    bool attributes_asked;
    efi::Uintn data_size;  // on entry
  };
  const std::vector<Call> &calls() const { return calls_; }

  // Service
  efi::Status get_variable(const efi::Char16 *name, const efi::Guid *vendor, uint32_t *attributes,
                           efi::Uintn *data_size, void *data);

 private:
  struct Variable {
    std::u16string name;
    efi::Guid vendor;
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  Variable *find(const std::u16string &name, const efi::Guid &vendor);

  TestFirmware &firmware_;
  std::vector<Variable> variables_;
  std::vector<Call> calls_;
  static Variables *current_;
};

}  // namespace test_firmware
