// Random bytes and the random seed table, against the test firmware's
// random-number device and configuration tables.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub/efi.h"
#include "stub/random_seed.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/rng.h"
#include "tests/host/stub/stub_test.h"

namespace {

using efi::Status;
using test_firmware::Injection;
using test_firmware::Service;

const std::string ALLOCATION_WARNING = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string SEED_WARNING = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
// Without a line end: what the console prints next follows on its line.
const std::string RETAINING_WARNING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

class RandomSeed : public stub_test::StubTest {
 protected:
  RandomSeed() : tables(firmware), locator(firmware) {}

  void attach_rng(std::vector<efi::Guid> algorithms = {test_firmware::RNG_ALGORITHM_SP800_90_CTR_256,
                                                       EFI_RNG_ALGORITHM_RAW}) {
    rng = std::make_unique<test_firmware::Rng>(locator, std::move(algorithms));
  }

  // A seed record as a boot loader would have published it: pool memory of
  // 4 + n bytes (or 4 + stored bytes, for a count that claims more).
  uint8_t *publish_previous(uint32_t n, uint32_t stored) {
    void *block = nullptr;
    EXPECT_EQ(firmware.pool().allocate(efi::MemoryType::LOADER_DATA, 4 + stored, &block), Status::SUCCESS);
    auto *bytes = static_cast<uint8_t *>(block);
    std::memcpy(bytes, &n, 4);
    for (uint32_t i = 0; i < stored; ++i) bytes[4 + i] = static_cast<uint8_t>(0x80 + i * 7);
    EXPECT_EQ(tables.install(&TOVIX_EFI_RNG_SEED_GUID, block), Status::SUCCESS);
    previous_bytes.assign(bytes, bytes + 4 + stored);
    return bytes;
  }

  uint8_t *installed() { return static_cast<uint8_t *>(tables.find(TOVIX_EFI_RNG_SEED_GUID)); }
  static uint32_t count_word(const uint8_t *record) {
    uint32_t n;
    std::memcpy(&n, record, 4);
    return n;
  }
  bool live(const void *block) { return firmware.pool().block(block).has_value(); }
  std::vector<uint8_t> bytes_at(const uint8_t *p, size_t size) { return {p, p + size}; }

  test_firmware::ConfigurationTables tables;
  test_firmware::LocateProtocol locator;
  std::unique_ptr<test_firmware::Rng> rng;
  std::vector<uint8_t> previous_bytes;
};

using stub_test::test_name;

// ---- rng_get_bytes ----

TEST_F(RandomSeed, RandomBytesComeFromTheDefaultAlgorithmStraightIntoTheBuffer) {
  attach_rng();
  uint32_t r = 0;
  EXPECT_EQ(stub::rng_get_bytes(4, &r), Status::SUCCESS);
  ASSERT_EQ(rng->calls().size(), 1u);
  const auto &call = rng->calls()[0];
  EXPECT_FALSE(call.algorithm.has_value());
  EXPECT_EQ(call.length, 4u);
  EXPECT_EQ(bytes_at(reinterpret_cast<const uint8_t *>(&r), 4), call.bytes);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
  EXPECT_EQ(console(), "");
}

TEST_F(RandomSeed, RandomBytesReportTheFirmwaresFailureSilently) {
  struct Case {
    const char *what;
    bool device;
    std::optional<Injection> injection;
    Status expected;
  };
  const Case cases[] = {
      {"no random-number protocol", false, std::nullopt, Status::NOT_FOUND},
      {"LocateProtocol failing", true, Injection{Service::LOCATE_PROTOCOL, Status::DEVICE_ERROR}, Status::DEVICE_ERROR},
      {"GetRNG failing", true, Injection{Service::RNG_GET_RNG, Status::NOT_READY}, Status::NOT_READY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rng.reset();
    if (c.device) attach_rng();
    if (c.injection) firmware.inject(*c.injection);
    uint32_t r = 0x12345678;
    EXPECT_EQ(stub::rng_get_bytes(4, &r), c.expected);
    EXPECT_EQ(r, 0x12345678u);
  }
  EXPECT_EQ(console(), "");
}

// ---- install_random_seed_table: success ----

struct CarryCase {
  const char *what;
  std::optional<uint32_t> previous_n;  // none: no earlier record
  uint32_t carried;
};

class RandomSeedCarry : public RandomSeed, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(RandomSeedCarry, InstallsFreshBytesFollowedByTheEarlierSeedItCarries) {
  const CarryCase &c = GetParam();
  attach_rng();
  uint8_t *previous = c.previous_n ? publish_previous(*c.previous_n, std::min<uint32_t>(*c.previous_n, 600)) : nullptr;

  EXPECT_EQ(stub::install_random_seed_table(), Status::SUCCESS);

  uint8_t *record = installed();
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record, previous);
  const auto block = firmware.pool().block(record);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, efi::MemoryType::ACPI_RECLAIM);
  EXPECT_EQ(block->size, 4 + 32 + c.carried);
  EXPECT_EQ(count_word(record), 32 + c.carried);

  // The fresh bytes are the raw algorithm's, asked for once.
  ASSERT_EQ(rng->calls().size(), 1u);
  EXPECT_EQ(rng->calls()[0].algorithm, EFI_RNG_ALGORITHM_RAW);
  EXPECT_EQ(rng->calls()[0].length, 32u);
  EXPECT_EQ(bytes_at(record + 4, 32), rng->calls()[0].bytes);
  if (c.carried > 0) {
    EXPECT_EQ(bytes_at(record + 36, c.carried), std::vector<uint8_t>(previous_bytes.begin() + 4, previous_bytes.end()));
    EXPECT_FALSE(live(previous)) << "an earlier record whose seed was carried over is freed";
  } else if (previous != nullptr) {
    EXPECT_TRUE(live(previous)) << "an earlier record that was not carried over is left alone";
    EXPECT_EQ(bytes_at(previous, previous_bytes.size()), previous_bytes);
  }
  EXPECT_EQ(firmware.pool().live_blocks(), previous != nullptr && c.carried == 0 ? 2u : 1u);
  EXPECT_EQ(console(), "");
}

void PrintTo(const CarryCase &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(, RandomSeedCarry,
                         ::testing::Values(CarryCase{"no earlier record", std::nullopt, 0},
                                           CarryCase{"an earlier record of no bytes", 0, 0},
                                           CarryCase{"an earlier record of 1 byte", 1, 1},
                                           CarryCase{"an earlier record of 512 bytes", 512, 512},
                                           CarryCase{"an earlier record of 513 bytes", 513, 0},
                                           CarryCase{"an earlier count with the high bit set", 0x80000010, 0}),
                         [](const ::testing::TestParamInfo<CarryCase> &info) { return test_name(info.param.what); });

TEST_F(RandomSeed, TheCarriedSeedIsZeroedBeforeItsRecordIsFreed) {
  attach_rng();
  uint8_t *previous = publish_previous(512, 512);
  // A FreePool that fails leaves the block to look at.
  firmware.inject({Service::FREE_POOL, Status::INVALID_PARAMETER});

  EXPECT_EQ(stub::install_random_seed_table(), Status::SUCCESS);

  EXPECT_EQ(firmware.call_count(Service::FREE_POOL), 1u);
  ASSERT_TRUE(live(previous));
  EXPECT_EQ(count_word(previous), 512u) << "the count word stays";
  EXPECT_EQ(bytes_at(previous + 4, 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(count_word(installed()), 544u);
}

TEST_F(RandomSeed, TheDefaultAlgorithmStandsInOnlyWhenTheRawOneIsUnsupported) {
  attach_rng({test_firmware::RNG_ALGORITHM_SP800_90_CTR_256});

  EXPECT_EQ(stub::install_random_seed_table(), Status::SUCCESS);

  ASSERT_EQ(rng->calls().size(), 2u);
  EXPECT_EQ(rng->calls()[0].algorithm, EFI_RNG_ALGORITHM_RAW);
  EXPECT_EQ(rng->calls()[0].status, Status::UNSUPPORTED);
  EXPECT_FALSE(rng->calls()[1].algorithm.has_value());
  EXPECT_EQ(rng->calls()[1].length, 32u);
  uint8_t *record = installed();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(count_word(record), 32u);
  EXPECT_EQ(bytes_at(record + 4, 32), rng->calls()[1].bytes);
  EXPECT_EQ(console(), "");
}

TEST_F(RandomSeed, WithoutTheProtocolNothingChangesAndNothingIsPrinted) {
  uint8_t *previous = publish_previous(16, 16);

  EXPECT_EQ(stub::install_random_seed_table(), Status::NOT_FOUND);

  EXPECT_EQ(installed(), previous);
  EXPECT_EQ(bytes_at(previous, previous_bytes.size()), previous_bytes);
  EXPECT_EQ(firmware.call_count(Service::ALLOCATE_POOL), 0u);
  EXPECT_EQ(firmware.pool().live_blocks(), 1u);
  EXPECT_EQ(console(), "");
}

// ---- install_random_seed_table: failures ----

struct FailureCase {
  const char *what;
  std::vector<efi::Guid> algorithms;  // the device's
  Injection injection;
  uint32_t rng_calls;
  const std::string *warning;
};

const std::vector<efi::Guid> BOTH = {test_firmware::RNG_ALGORITHM_SP800_90_CTR_256, EFI_RNG_ALGORITHM_RAW};
const std::vector<efi::Guid> DEFAULT_ONLY = {test_firmware::RNG_ALGORITHM_SP800_90_CTR_256};

const FailureCase FAILURES[] = {
    {"AllocatePool failing", BOTH, {Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES}, 0, &ALLOCATION_WARNING},
    {"GetRNG failing for the raw algorithm, not retried", BOTH, {Service::RNG_GET_RNG, Status::DEVICE_ERROR}, 1,
     &SEED_WARNING},
    {"GetRNG failing for the default after the raw one is unsupported", DEFAULT_ONLY,
     {Service::RNG_GET_RNG, Status::NOT_READY, 2}, 2, &SEED_WARNING},
    {"InstallConfigurationTable failing", BOTH, {Service::INSTALL_CONFIGURATION_TABLE, Status::OUT_OF_RESOURCES}, 1,
     &SEED_WARNING},
};

struct Earlier {
  const char *what;
  std::optional<uint32_t> n;
};

class RandomSeedFailure : public RandomSeed,
                          public ::testing::WithParamInterface<std::tuple<FailureCase, Earlier>> {};

TEST_P(RandomSeedFailure, LeavesTheEarlierTableAndNoNewRecord) {
  const auto &[c, earlier] = GetParam();
  SCOPED_TRACE(c.what);
  SCOPED_TRACE(earlier.what);
  attach_rng(c.algorithms);
  uint8_t *previous = earlier.n ? publish_previous(*earlier.n, std::min<uint32_t>(*earlier.n, 600)) : nullptr;
  firmware.inject(c.injection);

  EXPECT_EQ(stub::install_random_seed_table(), c.injection.status);

  EXPECT_EQ(installed(), previous);
  if (previous != nullptr) EXPECT_EQ(bytes_at(previous, previous_bytes.size()), previous_bytes);
  EXPECT_EQ(firmware.pool().live_blocks(), previous != nullptr ? 1u : 0u);
  EXPECT_EQ(rng->calls().size(), c.rng_calls);
  EXPECT_EQ(console(), *c.warning + (previous != nullptr ? RETAINING_WARNING : ""));
}

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }
void PrintTo(const Earlier &c, std::ostream *os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(, RandomSeedFailure,
                         ::testing::Combine(::testing::ValuesIn(FAILURES),
                                            ::testing::Values(Earlier{"no earlier record", std::nullopt},
                                                              Earlier{"an earlier record carried over", 16},
                                                              Earlier{"an earlier record too large to carry", 513})),
                         [](const ::testing::TestParamInfo<std::tuple<FailureCase, Earlier>> &info) {
                           return test_name(std::string(std::get<0>(info.param).what) + " with " +
                                            std::get<1>(info.param).what);
                         });

TEST_F(RandomSeed, AFailedInstallationZeroesTheNewRecordWithTheCarriedSeed) {
  attach_rng();
  publish_previous(16, 16);
  firmware.inject({Service::INSTALL_CONFIGURATION_TABLE, Status::OUT_OF_RESOURCES});
  firmware.inject({Service::FREE_POOL, Status::INVALID_PARAMETER});

  EXPECT_EQ(stub::install_random_seed_table(), Status::OUT_OF_RESOURCES);

  // The one FreePool was the new record's; it stays to be looked at.
  EXPECT_EQ(firmware.call_count(Service::FREE_POOL), 1u);
  std::vector<const void *> blocks = firmware.pool().addresses();
  ASSERT_EQ(blocks.size(), 2u);
  const auto *record = static_cast<const uint8_t *>(blocks[1]);
  EXPECT_EQ(firmware.pool().block(record)->type, efi::MemoryType::ACPI_RECLAIM);
  EXPECT_EQ(bytes_at(record, 4 + 32 + 16), std::vector<uint8_t>(52, 0));
}

}  // namespace
