// The test firmware's LocateProtocol, random-number device and TPM answer as
// the UEFI and TCG specifications say, so that the stub's tests of them rest
// on firmware behaviour rather than on the stub's expectations.
#include <vector>

#include "stub/efi.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/rng.h"
#include "tests/firmware/tcg2.h"
#include "tests/host/stub/stub_test.h"

namespace {

using efi::Status;

// The constructor hands the base fixture's firmware to the locator, and each test then builds its
// fake device on that locator. The device stays findable only while the object that published it
// lives, so tests control publication by scope.
class FirmwareProtocols : public stub_test::StubTest {
 protected:
  FirmwareProtocols() : locator(firmware) {}
  efi::BootServices &bs() { return *firmware.boot_services(); }
  test_firmware::LocateProtocol locator;
};

TEST_F(FirmwareProtocols, LocateProtocolFindsThePublishedInterfaceOnly) {
  // The pointer starts non-null, so the null check after the first lookup proves that a failed
  // lookup clears it.
  void *interface = &locator;
  EXPECT_EQ(bs().locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface), Status::NOT_FOUND);
  EXPECT_EQ(interface, nullptr);
  EXPECT_EQ(bs().locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, nullptr), Status::INVALID_PARAMETER);
  EXPECT_EQ(bs().locate_protocol(nullptr, nullptr, &interface), Status::INVALID_PARAMETER);
  {
    test_firmware::Rng rng(locator);
    EXPECT_EQ(bs().locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface), Status::SUCCESS);
    EXPECT_EQ(interface, rng.protocol());
    // A non-null registration key makes the lookup fail even while the device is published.
    int key = 0;
    EXPECT_EQ(bs().locate_protocol(&EFI_RNG_PROTOCOL_GUID, &key, &interface), Status::NOT_FOUND)
        << "no notification was registered under any key";
  }
  // The device left its scope with the block above, so the same lookup fails again.
  EXPECT_EQ(bs().locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface), Status::NOT_FOUND);
}

TEST_F(FirmwareProtocols, GetRngAndGetInfoFollowTheirContracts) {
  test_firmware::Rng rng(locator, {test_firmware::RNG_ALGORITHM_SP800_90_CTR_256});
  efi::RngProtocol *p = rng.protocol();
  uint8_t value[8] = {};
  EXPECT_EQ(p->get_rng(p, nullptr, 0, value), Status::INVALID_PARAMETER);
  EXPECT_EQ(p->get_rng(p, nullptr, 8, nullptr), Status::INVALID_PARAMETER);
  EXPECT_EQ(p->get_rng(p, &EFI_RNG_ALGORITHM_RAW, 8, value), Status::UNSUPPORTED);
  EXPECT_EQ(p->get_rng(p, &test_firmware::RNG_ALGORITHM_SP800_90_CTR_256, 8, value), Status::SUCCESS);
  EXPECT_EQ(p->get_rng(p, nullptr, 8, value), Status::SUCCESS);
  // Refused calls are logged too: three refusals and two successes make five entries, which puts
  // the successful ones at indexes 3 and 4.
  ASSERT_EQ(rng.calls().size(), 5u);
  EXPECT_NE(rng.calls()[3].bytes, rng.calls()[4].bytes) << "no two calls share bytes";

  // A size of 0 with no list is the size query. One algorithm was configured, so the size written
  // back is that of one GUID, and the second call passes it on unchanged.
  efi::Uintn size = 0;
  EXPECT_EQ(p->get_info(p, &size, nullptr), Status::BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(efi::Guid));
  efi::Guid list[1] = {};
  EXPECT_EQ(p->get_info(p, &size, list), Status::SUCCESS);
  EXPECT_EQ(list[0], test_firmware::RNG_ALGORITHM_SP800_90_CTR_256);
}

TEST_F(FirmwareProtocols, GetEventLogReportsTheLogOfASupportedFormat) {
  test_firmware::ConfigurationTables tables(firmware);
  test_firmware::Tcg2 tpm(locator, efi::TCG2_EVENT_LOG_FORMAT_TCG_2);
  efi::Tcg2Protocol *p = tpm.protocol();
  efi::PhysicalAddress location{}, last{};
  // Starts as TRUE so that the FALSE expected below must have been written by the call.
  efi::Boolean truncated = efi::TRUE;

  EXPECT_EQ(p->get_event_log(p, efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last, &truncated),
            Status::INVALID_PARAMETER);
  // The TCG2 formats are single bits, 1 and 2, so 3 asks for both at once and is refused.
  EXPECT_EQ(p->get_event_log(p, 3, &location, &last, &truncated), Status::INVALID_PARAMETER);
  EXPECT_EQ(p->get_event_log(p, efi::TCG2_EVENT_LOG_FORMAT_TCG_2, nullptr, &last, &truncated),
            Status::INVALID_PARAMETER);
  // A supported format without a log is still a success; it is reported by zero addresses.
  EXPECT_EQ(p->get_event_log(p, efi::TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated), Status::SUCCESS);
  EXPECT_EQ(efi::address_value(location), 0u);
  EXPECT_EQ(efi::address_value(last), 0u);
  EXPECT_EQ(truncated, efi::FALSE);

  // The log is 64 bytes of 7 whose last entry starts at offset 40, hence base + 40 below.
  tpm.set_log(efi::TCG2_EVENT_LOG_FORMAT_TCG_2, std::vector<uint8_t>(64, 7), 40);
  EXPECT_EQ(p->get_event_log(p, efi::TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated), Status::SUCCESS);
  const uint64_t base = test_firmware::Tcg2::log_address(efi::TCG2_EVENT_LOG_FORMAT_TCG_2);
  EXPECT_EQ(efi::address_value(location), base);
  EXPECT_EQ(efi::address_value(last), base + 40);
  EXPECT_LT(base + 64, uint64_t{1} << 32) << "the stub keeps 32-bit addresses";
  // Reads the log's final byte through the reported address, which shows that the whole log is
  // really there.
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(base + 63)), 7);

  std::vector<uint8_t> final_table(16, 0);
  tpm.set_final_events(tables, final_table);
  EXPECT_NE(tables.find(EFI_TCG2_FINAL_EVENTS_TABLE_GUID), nullptr);
}

}  // namespace
