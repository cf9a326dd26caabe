// The test firmware's configuration tables: InstallConfigurationTable as the
// UEFI specification describes it (add, replace, or remove with a null
// table), kept in the system table's array.
//
// A part a test adds when it needs the service: constructing it puts the
// service into the boot services, destroying it takes it out again.
#pragma once

#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

class ConfigurationTables {
 public:
  explicit ConfigurationTables(TestFirmware &firmware);
  ~ConfigurationTables();
  ConfigurationTables(const ConfigurationTables &) = delete;
  ConfigurationTables &operator=(const ConfigurationTables &) = delete;

  static ConfigurationTables &current();

  // The table installed under the GUID, or null.
  void *find(const efi::Guid &guid) const;

  efi::Status install(const efi::Guid *guid, void *table);

 private:
  void publish();

  TestFirmware &firmware_;
  std::vector<efi::ConfigurationTable> tables_;
  static ConfigurationTables *current_;
};

}  // namespace test_firmware
