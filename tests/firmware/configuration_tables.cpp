#include "tests/firmware/configuration_tables.h"

#include <cstdio>
#include <cstdlib>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

ConfigurationTables *ConfigurationTables::current_ = nullptr;

namespace {

efi::Status install_configuration_table(const efi::Guid *guid, void *table) {
  if (auto injected = TestFirmware::current().calls().enter(Service::INSTALL_CONFIGURATION_TABLE)) return *injected;
  return ConfigurationTables::current().install(guid, table);
}

}  // namespace

ConfigurationTables::ConfigurationTables(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one set of configuration tables may exist at a time\n");
    std::abort();
  }
  current_ = this;
  firmware_.boot_services()->install_configuration_table = test_firmware::install_configuration_table;
  publish();
}

ConfigurationTables::~ConfigurationTables() {
  leave_unimplemented<Service::INSTALL_CONFIGURATION_TABLE>(firmware_.boot_services()->install_configuration_table);
  firmware_.system_table()->number_of_table_entries = 0;
  firmware_.system_table()->configuration_table = nullptr;
  firmware_.reseal();
  current_ = nullptr;
}

ConfigurationTables &ConfigurationTables::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: InstallConfigurationTable called with no configuration tables in place\n");
    std::abort();
  }
  return *current_;
}

void *ConfigurationTables::find(const efi::Guid &guid) const {
  for (const efi::ConfigurationTable &entry : tables_)
    if (entry.vendor_guid == guid) return entry.vendor_table;
  return nullptr;
}

efi::Status ConfigurationTables::install(const efi::Guid *guid, void *table) {
  if (guid == nullptr) return efi::Status::INVALID_PARAMETER;
  for (auto entry = tables_.begin(); entry != tables_.end(); ++entry) {
    if (entry->vendor_guid != *guid) continue;
    if (table != nullptr) {
      entry->vendor_table = table;
    } else {
      tables_.erase(entry);
    }
    publish();
    return efi::Status::SUCCESS;
  }
  // Removing a table that is not there.
  if (table == nullptr) return efi::Status::NOT_FOUND;
  tables_.push_back({*guid, table});
  publish();
  return efi::Status::SUCCESS;
}

// The array may move whenever it changes, as a firmware's may.
void ConfigurationTables::publish() {
  efi::SystemTable &st = *firmware_.system_table();
  st.number_of_table_entries = tables_.size();
  st.configuration_table = tables_.empty() ? nullptr : tables_.data();
  firmware_.reseal();
}

}  // namespace test_firmware
