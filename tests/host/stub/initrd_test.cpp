// The initial RAM disk through Load File 2, against the test firmware's
// handle database, LocateDevicePath and a provider on the initrd's path.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "stub/efi.h"
#include "stub/initrd.h"
#include "stub/memory_services.h"
#include "tests/firmware/device_paths.h"
#include "tests/firmware/load_file2.h"
#include "tests/firmware/protocols.h"
#include "tests/host/stub/memory_test_support.h"

namespace {

using efi::Status;
using stub_test::MemoryTest;
using test_firmware::InitrdProvider;
using test_firmware::Injection;
using test_firmware::Service;

constexpr uint32_t UNTOUCHED = 0xdeadbeef;
// What the entry passes: a kernel at 0x40208000 rounded down to 4 MiB, plus
// 512 MiB.
constexpr uint32_t KERNEL_ADDRESS = 0x40608000;
constexpr uint32_t HARD_LIMIT = (KERNEL_ADDRESS & ~0x3fffffu) + 0x20000000;
static_assert(HARD_LIMIT == 0x60400000);

const char LOADED_MESSAGE[] = "EFI stub: Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path\r\n";

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

class Initrd : public MemoryTest {
 protected:
  Initrd() : database(std::make_unique<test_firmware::Protocols>(firmware)), paths(firmware) {}

  // A new, empty handle database, for the next case of a table.
  test_firmware::Protocols &fresh_database() {
    database.reset();
    database = std::make_unique<test_firmware::Protocols>(firmware);
    return *database;
  }

  struct Result {
    Status status;
    uint32_t address = UNTOUCHED;
    uint32_t size = UNTOUCHED;
  };

  Result load(uint32_t hard_limit = HARD_LIMIT) {
    Result r;
    r.status = stub::load_initrd_from_device_path(&firmware.loaded_image(), &r.address, &r.size, 0xffffffff,
                                                  hard_limit);
    return r;
  }

  std::unique_ptr<test_firmware::Protocols> database;
  test_firmware::Protocols &protocols() { return *database; }
  test_firmware::DevicePaths paths;
};

TEST_F(Initrd, LoadsTheProvidersBytesIntoWholePagesBelowTheHardLimit) {
  const std::vector<uint8_t> contents = pattern(10000);
  InitrdProvider provider(protocols(), contents);

  const Result r = load();
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.size, 10000u);
  EXPECT_EQ(r.address % efi::PAGE_SIZE, 0u);
  EXPECT_LE(uint64_t{r.address} + 3 * efi::PAGE_SIZE, HARD_LIMIT);
  EXPECT_EQ(map->allocated_pages(), 3u);
  EXPECT_EQ(map->type_at(r.address), efi::MemoryType::LOADER_DATA);
  EXPECT_EQ(std::memcmp(at(r.address), contents.data(), contents.size()), 0);
  EXPECT_EQ(console(), LOADED_MESSAGE);

  // The path asked about, byte for byte, and what the provider was handed:
  // a size probe without a buffer, then the load, both for the rest of the
  // path past the provider's own (the end node) and never as a boot option.
  const std::vector<uint8_t> initrd_path = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                            0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
  ASSERT_EQ(paths.requests().size(), 1u);
  EXPECT_EQ(paths.requests()[0], initrd_path);
  const std::vector<uint8_t> end_node = {0x7f, 0xff, 0x04, 0x00};
  ASSERT_EQ(provider.calls().size(), 2u);
  EXPECT_EQ(provider.calls()[0].buffer_size, 0u);
  EXPECT_FALSE(provider.calls()[0].buffer);
  EXPECT_EQ(provider.calls()[1].buffer_size, 10000u);
  EXPECT_TRUE(provider.calls()[1].buffer);
  for (const InitrdProvider::Call &call : provider.calls()) {
    EXPECT_EQ(call.file_path, end_node);
    EXPECT_EQ(call.boot_policy, efi::FALSE);
  }
}

TEST_F(Initrd, HonoursTheHardLimitWhereMemoryAboveIsFree) {
  // Only free memory: the firmware allocates from the top down, so the
  // pages end right at the limit and never past it.
  InitrdProvider provider(protocols(), pattern(5 * efi::PAGE_SIZE + 1));
  for (const uint32_t limit : {0x60400000u, 0x60400fffu, 0x50000800u}) {
    seed({{efi::MemoryType::CONVENTIONAL, 0x40000000, 0x40000}});
    const Result r = load(limit);
    ASSERT_EQ(r.status, Status::SUCCESS) << std::hex << limit;
    EXPECT_EQ(r.address + 6 * efi::PAGE_SIZE, (limit + 1) & ~(efi::PAGE_SIZE - 1)) << std::hex << limit;
  }
}

TEST_F(Initrd, NoInitrdIsSuccessWithZeroAddressAndSizeAndNoMessage) {
  struct Case {
    const char *name;
    bool provider;
    bool with_path;
    bool with_load_file;
    std::optional<Injection> injection;
    uint32_t hard_limit;
  };
  const Case cases[] = {
      {"no provider at all", false, true, true, std::nullopt, HARD_LIMIT},
      {"a Load File 2 handle without the initrd's path", true, false, true, std::nullopt, HARD_LIMIT},
      {"the path's handle without Load File 2", true, true, false, std::nullopt, HARD_LIMIT},
      {"LocateDevicePath answers not found", true, true, true, Injection{Service::LOCATE_DEVICE_PATH,
                                                                          Status::NOT_FOUND}, HARD_LIMIT},
      {"HandleProtocol answers not found", true, true, true, Injection{Service::HANDLE_PROTOCOL, Status::NOT_FOUND},
       HARD_LIMIT},
  };
  for (const Case &c : cases) {
    fresh_database();
    std::optional<InitrdProvider> provider;
    if (c.provider) provider.emplace(fresh_database(), pattern(10000), c.with_path, c.with_load_file);
    if (c.injection) firmware.inject(*c.injection);
    const Result r = load(c.hard_limit);
    EXPECT_EQ(r.status, Status::SUCCESS) << c.name;
    EXPECT_EQ(r.address, 0u) << c.name;
    EXPECT_EQ(r.size, 0u) << c.name;
    EXPECT_EQ(map->allocated_pages(), 0u) << c.name;
    EXPECT_EQ(console(), "") << c.name;
    if (provider) EXPECT_LE(provider->calls().size(), 1u) << c.name;
  }
}

TEST_F(Initrd, NoRoomBelowTheLimitIsAFailure) {
  // Not "no initrd": the firmware answers a full AllocatePages(MaxAddress)
  // with EFI_OUT_OF_RESOURCES, which the loader returns, and a limit below
  // the first whole page gives EFI_NOT_FOUND without asking the firmware.
  struct Case {
    uint32_t limit;
    Status expected;
  };
  const Case cases[] = {{0x40000000, Status::OUT_OF_RESOURCES}, {0xfff, Status::OUT_OF_RESOURCES},
                        {0x800, Status::NOT_FOUND}};
  for (const Case &c : cases) {
    const uint32_t limit = c.limit;
    const uint32_t allocations_before = calls(Service::ALLOCATE_PAGES);
    fresh_database();
    InitrdProvider provider(protocols(), pattern(10000));
    const Result r = load(limit);
    EXPECT_EQ(r.status, c.expected) << std::hex << limit;
    EXPECT_EQ(r.address, UNTOUCHED) << std::hex << limit;
    EXPECT_EQ(r.size, UNTOUCHED) << std::hex << limit;
    EXPECT_EQ(map->allocated_pages(), 0u) << std::hex << limit;
    EXPECT_EQ(provider.calls().size(), 1u) << "only the size probe";
    EXPECT_EQ(calls(Service::ALLOCATE_PAGES) - allocations_before, c.expected == Status::NOT_FOUND ? 0u : 1u)
        << std::hex << limit;
  }
}

TEST_F(Initrd, FailuresReturnTheirStatusLeaveTheReferencesAndLeakNoPage) {
  struct Case {
    const char *name;
    Injection injection;
    Status expected;
    uint32_t provider_calls;
  };
  const Case cases[] = {
      {"LocateDevicePath fails", {Service::LOCATE_DEVICE_PATH, Status::DEVICE_ERROR}, Status::DEVICE_ERROR, 0},
      {"HandleProtocol fails", {Service::HANDLE_PROTOCOL, Status::INVALID_PARAMETER}, Status::INVALID_PARAMETER, 0},
      {"the probe answers success", {Service::LOAD_FILE2_LOAD_FILE, Status::SUCCESS}, Status::LOAD_ERROR, 1},
      {"the probe answers not found", {Service::LOAD_FILE2_LOAD_FILE, Status::NOT_FOUND}, Status::LOAD_ERROR, 1},
      {"memory below the limit is exhausted", {Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES},
       Status::OUT_OF_RESOURCES, 1},
      // A firmware may say "not found" for no room as well: still a failure
      // to report, not "no initrd".
      {"AllocatePages answers not found", {Service::ALLOCATE_PAGES, Status::NOT_FOUND}, Status::NOT_FOUND, 1},
      {"the load fails", {Service::LOAD_FILE2_LOAD_FILE, Status::DEVICE_ERROR, 2}, Status::LOAD_ERROR, 2},
  };
  for (const Case &c : cases) {
    fresh_database();
    const uint32_t calls_before = calls(Service::LOAD_FILE2_LOAD_FILE);
    const uint32_t frees_before = calls(Service::FREE_PAGES);
    InitrdProvider provider(protocols(), pattern(10000));
    firmware.inject(c.injection);
    const Result r = load();
    EXPECT_EQ(r.status, c.expected) << c.name;
    EXPECT_EQ(r.address, UNTOUCHED) << c.name;
    EXPECT_EQ(r.size, UNTOUCHED) << c.name;
    EXPECT_EQ(calls(Service::LOAD_FILE2_LOAD_FILE) - calls_before, c.provider_calls) << c.name;
    EXPECT_EQ(map->allocated_pages(), 0u) << c.name;
    // Only pages that were taken are given back, each once.
    EXPECT_EQ(calls(Service::FREE_PAGES) - frees_before, c.provider_calls == 2 ? 1u : 0u) << c.name;
    EXPECT_EQ(firmware.pool().live_blocks(), 0u) << c.name;
    EXPECT_EQ(console(), "") << c.name;
  }
}

// A provider that answers with whatever sizes it is told to.
struct MisreportingProvider {
  efi::LoadFile2Protocol protocol;
  efi::Uintn probe_size;
  efi::Uintn loaded_size;

  static Status load_file(efi::LoadFile2Protocol *self, efi::DevicePathProtocol *, efi::Boolean,
                          efi::Uintn *size, void *buffer) {
    auto *provider = reinterpret_cast<MisreportingProvider *>(self);
    *size = buffer == nullptr ? provider->probe_size : provider->loaded_size;
    return buffer == nullptr ? Status::BUFFER_TOO_SMALL : Status::SUCCESS;
  }
};

// The initrd's media path served by a MisreportingProvider.
class MisreportedInitrd : public Initrd {
 protected:
  MisreportedInitrd() {
    const efi::Handle handle = protocols().add_handle();
    protocols().install(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, path.data());
    protocols().install(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &provider.protocol);
  }

  Result load_reporting(efi::Uintn probe_size, efi::Uintn loaded_size) {
    provider.probe_size = probe_size;
    provider.loaded_size = loaded_size;
    return load();
  }

  alignas(8) std::array<uint8_t, 24> path = test_firmware::vendor_media_path(TOVIX_EFI_INITRD_MEDIA_GUID);
  MisreportingProvider provider{{MisreportingProvider::load_file}, 0, 0};
};

TEST_F(MisreportedInitrd, ProvidersThatMisreportTheirSizeAreRefused) {
  // A probe that asks for no room, and a load that claims more bytes than
  // the buffer it was given.
  struct Case {
    efi::Uintn probe_size;
    efi::Uintn loaded_size;
    bool allocates;
  };
  const Case cases[] = {{0, 0, false}, {4096, 4097, true}, {8192, 0x100000, true}};
  for (const Case &c : cases) {
    const uint32_t frees_before = calls(Service::FREE_PAGES);
    const Result r = load_reporting(c.probe_size, c.loaded_size);
    EXPECT_EQ(r.status, Status::LOAD_ERROR) << c.probe_size;
    EXPECT_EQ(r.address, UNTOUCHED) << c.probe_size;
    EXPECT_EQ(r.size, UNTOUCHED) << c.probe_size;
    EXPECT_EQ(map->allocated_pages(), 0u) << c.probe_size;
    EXPECT_EQ(calls(Service::FREE_PAGES) - frees_before, c.allocates ? 1u : 0u) << c.probe_size;
  }
  EXPECT_EQ(console(), "");
}

// A provider that delivers fewer bytes than it announced: the size handed
// back is what it delivered, and the pages kept are exactly the ones that
// size covers, so that freeing that size later leaves nothing allocated.
TEST_F(MisreportedInitrd, AShortDeliveryKeepsOnlyThePagesItsSizeCovers) {
  struct Case {
    efi::Uintn probe_size;
    efi::Uintn loaded_size;
    uint64_t pages_kept;
  };
  const Case cases[] = {{3 * 4096 + 1, 4096 + 5, 2}, {8192, 8191, 2}, {8192, 4096, 1}, {8192, 0, 0}};
  for (const Case &c : cases) {
    const Result r = load_reporting(c.probe_size, c.loaded_size);
    ASSERT_EQ(r.status, Status::SUCCESS) << c.loaded_size;
    EXPECT_EQ(r.size, c.loaded_size);
    EXPECT_EQ(map->allocated_pages(), c.pages_kept) << c.probe_size << " announced, " << c.loaded_size << " loaded";
    stub::free_pages_sized(r.size, r.address);
    EXPECT_EQ(map->allocated_pages(), 0u) << c.probe_size << " announced, " << c.loaded_size << " loaded";
  }
}

TEST_F(Initrd, NullReferencesAreRefusedBeforeAnyFirmwareCall) {
  InitrdProvider provider(protocols(), pattern(100));
  uint32_t value = UNTOUCHED;
  EXPECT_EQ(stub::load_initrd_from_device_path(&firmware.loaded_image(), nullptr, &value, 0xffffffff, HARD_LIMIT),
            Status::INVALID_PARAMETER);
  EXPECT_EQ(stub::load_initrd_from_device_path(&firmware.loaded_image(), &value, nullptr, 0xffffffff, HARD_LIMIT),
            Status::INVALID_PARAMETER);
  EXPECT_EQ(value, UNTOUCHED);
  EXPECT_TRUE(firmware.calls().log().empty());
}

}  // namespace
