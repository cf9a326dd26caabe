// The test firmware keeps the rule of ExitBootServices as the UEFI
// specification states it: from the first call on, failed or not, a caller
// may use only the memory allocation services, and once a call has
// succeeded only the runtime services. These tests break the rule on
// purpose, so they run on a firmware of their own rather than the stub's
// fixture, which fails any test that does.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "stub/efi.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/exit_services.h"
#include "tests/firmware/memory_map.h"
#include "tests/firmware/test_firmware.h"

namespace {

using efi::Status;
using test_firmware::Service;

class FirmwareExitRule : public testing::Test {
 protected:
  efi::BootServices &bs() { return *firmware.boot_services(); }
  Status write(const char16_t *text) {
    return firmware.con_out().protocol.output_string(&firmware.con_out().protocol, text);
  }
  // Every memory allocation service once: allocate and free a page and a
  // pool block, and read the map.
  void use_memory_services() {
    efi::PhysicalAddress page{};
    ASSERT_EQ(bs().allocate_pages(efi::AllocateType::ANY_PAGES, efi::MemoryType::LOADER_DATA, 1, &page),
              Status::SUCCESS);
    ASSERT_EQ(bs().free_pages(page, 1), Status::SUCCESS);
    void *block = nullptr;
    ASSERT_EQ(bs().allocate_pool(efi::MemoryType::LOADER_DATA, 16, &block), Status::SUCCESS);
    ASSERT_EQ(bs().free_pool(block), Status::SUCCESS);
    efi::Uintn size = 0, key = 0, descriptor_size = 0;
    uint32_t version = 0;
    ASSERT_EQ(bs().get_memory_map(&size, nullptr, &key, &descriptor_size, &version), Status::BUFFER_TOO_SMALL);
  }
  const std::vector<Service> &forbidden() { return firmware.calls().forbidden(); }

  test_firmware::TestFirmware firmware;
  test_firmware::MemoryMap map{firmware};
  test_firmware::ConfigurationTables tables{firmware};
  std::unique_ptr<test_firmware::ExitServices> exits = std::make_unique<test_firmware::ExitServices>(firmware);
  efi::Guid guid{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
};

TEST_F(FirmwareExitRule, BeforeAnyExitEveryServiceIsAllowed) {
  use_memory_services();
  EXPECT_EQ(write(u"x"), Status::SUCCESS);
  EXPECT_EQ(bs().install_configuration_table(&guid, &map), Status::SUCCESS);
  EXPECT_TRUE(forbidden().empty());
}

TEST_F(FirmwareExitRule, AfterAFailedExitOnlyTheMemoryServicesAndTheExitAreAllowed) {
  EXPECT_EQ(bs().exit_boot_services(firmware.image_handle(), map.map_key() + 1), Status::INVALID_PARAMETER);
  use_memory_services();
  EXPECT_TRUE(forbidden().empty());

  // Still served, but recorded.
  EXPECT_EQ(write(u"x"), Status::SUCCESS);
  EXPECT_EQ(bs().install_configuration_table(&guid, &map), Status::SUCCESS);
  EXPECT_EQ(forbidden(), (std::vector<Service>{Service::OUTPUT_STRING, Service::INSTALL_CONFIGURATION_TABLE}));

  EXPECT_EQ(bs().exit_boot_services(firmware.image_handle(), map.map_key()), Status::SUCCESS);
  EXPECT_EQ(forbidden().size(), 2u) << "a second ExitBootServices is allowed";
}

TEST_F(FirmwareExitRule, AnInjectedFailureOfTheFirstExitCountsAsItsCall) {
  firmware.inject({Service::EXIT_BOOT_SERVICES, Status::DEVICE_ERROR});
  EXPECT_EQ(bs().exit_boot_services(firmware.image_handle(), map.map_key()), Status::DEVICE_ERROR);
  EXPECT_EQ(write(u"x"), Status::SUCCESS);
  EXPECT_EQ(forbidden(), std::vector<Service>{Service::OUTPUT_STRING});
}

TEST_F(FirmwareExitRule, AfterASuccessfulExitOnlyTheRuntimeServicesAreAllowed) {
  ASSERT_EQ(bs().exit_boot_services(firmware.image_handle(), map.map_key()), Status::SUCCESS);
  firmware.runtime_services()->set_virtual_address_map(0, map.descriptor_size(), efi::MEMORY_DESCRIPTOR_VERSION,
                                                       nullptr);
  EXPECT_TRUE(forbidden().empty());
  void *block = nullptr;
  bs().allocate_pool(efi::MemoryType::LOADER_DATA, 16, &block);
  bs().free_pool(block);
  EXPECT_EQ(forbidden(), (std::vector<Service>{Service::ALLOCATE_POOL, Service::FREE_POOL}));
}

TEST_F(FirmwareExitRule, NewExitServicesStartANewBoot) {
  EXPECT_EQ(bs().exit_boot_services(firmware.image_handle(), map.map_key() + 1), Status::INVALID_PARAMETER);
  exits.reset();
  exits = std::make_unique<test_firmware::ExitServices>(firmware);
  EXPECT_EQ(write(u"x"), Status::SUCCESS);
  EXPECT_TRUE(forbidden().empty());
}

}  // namespace
