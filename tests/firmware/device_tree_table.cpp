#include "tests/firmware/device_tree_table.h"

#include <cstring>

#include "stub/efi.h"
#include "tests/firmware/configuration_tables.h"

namespace test_firmware {

DeviceTreeTable::DeviceTreeTable(ConfigurationTables &tables, const std::vector<uint8_t> &blob)
    : tables_(tables), storage_(std::make_unique<uint64_t[]>((blob.size() + 7) / 8 + 1)) {
  if (!blob.empty()) std::memcpy(storage_.get(), blob.data(), blob.size());
  tables_.install(&EFI_DTB_TABLE_GUID, storage_.get());
}

DeviceTreeTable::~DeviceTreeTable() { tables_.install(&EFI_DTB_TABLE_GUID, nullptr); }

}  // namespace test_firmware
