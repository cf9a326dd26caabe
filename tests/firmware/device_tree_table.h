// The firmware's own device tree, offered as the configuration table under
// EFI_DTB_TABLE_GUID for as long as this part lives. It needs a
// ConfigurationTables part in place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace test_firmware {

class ConfigurationTables;

class DeviceTreeTable {
 public:
  // Installs an 8-byte aligned copy of the blob (which need not be valid).
  DeviceTreeTable(ConfigurationTables &tables, const std::vector<uint8_t> &blob);
  ~DeviceTreeTable();
  DeviceTreeTable(const DeviceTreeTable &) = delete;
  DeviceTreeTable &operator=(const DeviceTreeTable &) = delete;

  void *tree() const { return storage_.get(); }

 private:
  ConfigurationTables &tables_;
  std::unique_ptr<uint64_t[]> storage_;
};

}  // namespace test_firmware
