// Leaving boot services: the retry on a stale map key, the callback's
// failures and what each path leaves allocated, against the test firmware.
#include <libfdt.h>

#include <functional>
#include <string>
#include <vector>

#include "stub/exit_boot_services.h"
#include "tests/firmware/protocols.h"
#include "tests/host/stub/final_tree_support.h"

namespace {

using efi::Status;
using stub_test::FinalTreeTest;
using stub_test::property_u32;
using test_firmware::Injection;
using test_firmware::Service;

class ExitBootServices : public FinalTreeTest {
 protected:
  struct Recorder {
    std::vector<Status> answers;  // one per call, then SUCCESS
    uint32_t calls = 0;
    std::vector<uint32_t> map_sizes;
    std::function<void()> during_first_call;
  };
  static Status record(const stub::memory_map_request &request, void *context) {
    auto &recorder = *static_cast<Recorder *>(context);
    recorder.map_sizes.push_back(*request.map_size);
    const uint32_t call = recorder.calls++;
    if (call == 0 && recorder.during_first_call) recorder.during_first_call();
    return call < recorder.answers.size() ? recorder.answers[call] : Status::SUCCESS;
  }

  efi::MemoryDescriptor *map_buffer = nullptr;
  uint32_t map_size = 0, descriptor_size = 0, version = 0, key = 0, buffer_size = 0;
  stub::memory_map_request request{&map_buffer, &map_size, &descriptor_size, &version, &key, &buffer_size};
  bool exit_called = false;

  Status leave(Recorder &recorder) {
    return stub::leave_boot_services(firmware.image_handle(), request, &recorder, record, &exit_called);
  }
};

TEST_F(ExitBootServices, AStaleKeyIsRetriedOnceWithTheMapReadAgainIntoTheSameBuffer) {
  exits->change_map_before_exit(1);
  const Result r = finalize(nullptr, 0, "x");
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_TRUE(exits->exited());
  EXPECT_EQ(calls(Service::EXIT_BOOT_SERVICES), 2u);

  // Between the two exits: one GetMemoryMap and nothing that allocates.
  const auto &log = firmware.calls().log();
  std::vector<Service> around;
  bool first_seen = false;
  for (Service s : log) {
    if (s == Service::EXIT_BOOT_SERVICES) first_seen = true;
    if (first_seen) around.push_back(s);
  }
  EXPECT_EQ(around, (std::vector<Service>{Service::EXIT_BOOT_SERVICES, Service::GET_MEMORY_MAP,
                                          Service::EXIT_BOOT_SERVICES, Service::SET_VIRTUAL_ADDRESS_MAP}));

  // The tree records the map as it was read again: one page more of
  // boot-services data than the firmware had when the first exit failed.
  const FinalMap final = final_map(tree_at(r.tree));
  EXPECT_EQ(final.size, map->regions().size() * map->descriptor_size());
  const auto block = firmware.pool().block(final.map);
  ASSERT_TRUE(block.has_value());
  EXPECT_GE(block->size, final.size);
  // The virtual map was rebuilt from its start: four runtime regions, not eight.
  ASSERT_TRUE(exits->virtual_map().has_value());
  EXPECT_EQ(exits->virtual_map()->descriptors.size(), 4u);
}

TEST_F(ExitBootServices, ASecondStaleKeyEndsTheExitWithoutAThirdTry) {
  exits->change_map_before_exit(1);
  exits->change_map_before_exit(2);
  const Result r = finalize();
  EXPECT_EQ(r.status, Status::LOAD_ERROR);
  EXPECT_EQ(r.tree, UNTOUCHED);
  EXPECT_EQ(calls(Service::EXIT_BOOT_SERVICES), 2u);
  EXPECT_FALSE(exits->exited());
  // Nothing more on the console once ExitBootServices was called: the
  // firmware may have shut it down with the rest of its boot services.
  EXPECT_EQ(console(), "EFI stub: Exiting boot services...\r\n");
  // The tree's pages and the pool blocks are given back; the two pages the
  // firmware took for itself are its own.
  EXPECT_EQ(map->allocated_pages(), 2u);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(ExitBootServices, LeaveReturnsTheFailingStepsStatus) {
  struct Case {
    const char *name;
    std::vector<Status> callback_answers;
    std::vector<Injection> injections;
    bool stale_once;
    Status expected;
    uint32_t exits;
    uint32_t callbacks;
  };
  const Case cases[] = {
      {"first fetch", {}, {{Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES}}, false, Status::OUT_OF_RESOURCES, 0, 0},
      {"first callback", {Status::LOAD_ERROR}, {}, false, Status::LOAD_ERROR, 0, 1},
      // A first callback that answers as a stale key does is no reason to
      // read the map again.
      {"first callback answering invalid parameter", {Status::INVALID_PARAMETER}, {}, false,
       Status::INVALID_PARAMETER, 0, 1},
      {"ExitBootServices other than a stale key", {}, {{Service::EXIT_BOOT_SERVICES, Status::DEVICE_ERROR}}, false,
       Status::DEVICE_ERROR, 1, 1},
      {"the re-read", {}, {{Service::GET_MEMORY_MAP, Status::DEVICE_ERROR, 3}}, true, Status::DEVICE_ERROR, 1, 1},
      {"the second callback", {Status::SUCCESS, Status::ABORTED}, {}, true, Status::ABORTED, 1, 2},
      {"a second stale key", {}, {{Service::EXIT_BOOT_SERVICES, Status::INVALID_PARAMETER, 1, 2}}, false,
       Status::INVALID_PARAMETER, 2, 2},
      {"success after one retry", {}, {}, true, Status::SUCCESS, 2, 2},
  };
  for (const Case &c : cases) {
    fresh_boot();
    const size_t pool_before = firmware.pool().live_blocks();
    const uint32_t exits_before = calls(Service::EXIT_BOOT_SERVICES);
    if (c.stale_once) exits->change_map_before_exit(1);
    for (const Injection &i : c.injections) firmware.inject(i);
    Recorder recorder{c.callback_answers};
    exit_called = !c.exits;  // the opposite of what it must say
    EXPECT_EQ(leave(recorder), c.expected) << c.name;
    EXPECT_EQ(calls(Service::EXIT_BOOT_SERVICES) - exits_before, c.exits) << c.name;
    EXPECT_EQ(exit_called, c.exits != 0) << c.name;
    EXPECT_EQ(recorder.calls, c.callbacks) << c.name;
    // Only a successful exit keeps the final map's buffer: FreePool is still
    // allowed after a failed ExitBootServices.
    const size_t allocated = c.expected == Status::SUCCESS ? 1 : 0;
    EXPECT_EQ(firmware.pool().live_blocks() - pool_before, allocated) << c.name;
    // The retry reads into the whole buffer.
    if (c.callbacks == 2) EXPECT_EQ(recorder.map_sizes[1], map->regions().size() * map->descriptor_size()) << c.name;
    if (allocated) firmware.pool().free(map_buffer);
  }
}

TEST_F(ExitBootServices, AMapReadAgainWithDescriptorsSmallerThanTheRecordIsRefused) {
  // The firmware reports descriptors smaller than the record once the first
  // exit has failed: the retry must neither walk such a map nor exit with
  // it.
  for (const uint32_t size : {0u, 8u, static_cast<uint32_t>(sizeof(efi::MemoryDescriptor)) - 8}) {
    fresh_boot();
    const size_t pool_before = firmware.pool().live_blocks();
    const uint32_t exits_before = calls(Service::EXIT_BOOT_SERVICES);
    exits->change_map_before_exit(1);
    Recorder recorder;
    recorder.during_first_call = [this, size] { map->set_descriptor_size(size); };
    EXPECT_EQ(leave(recorder), Status::UNSUPPORTED) << size;
    EXPECT_EQ(recorder.calls, 1u) << size;
    EXPECT_EQ(calls(Service::EXIT_BOOT_SERVICES) - exits_before, 1u) << size;
    EXPECT_FALSE(exits->exited()) << size;
    EXPECT_EQ(firmware.pool().live_blocks(), pool_before) << size;
  }
}

TEST_F(ExitBootServices, PciBusMastersAreStoppedOnceBeforeTheFinalFetch) {
  test_firmware::Protocols protocols(firmware);  // no PCI devices: the lookup finds none
  disable_pci_dma = 1;
  exits->change_map_before_exit(1);
  Recorder recorder;
  ASSERT_EQ(leave(recorder), Status::SUCCESS);
  const auto &log = firmware.calls().log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(calls(Service::LOCATE_HANDLE), 1u);
  EXPECT_EQ(log.front(), Service::LOCATE_HANDLE);
  firmware.pool().free(map_buffer);
}

// ---- exit_boot_callback ------------------------------------------------------------------

TEST_F(ExitBootServices, CallbackFailsOnAMissingChosenOrALostPlaceholderOrTooSmallAVirtualMap) {
  ASSERT_EQ(stub::get_memory_map_with_slack(request), Status::SUCCESS);
  std::vector<uint8_t> room(buffer_size);
  uint32_t count = 0;

  std::vector<uint8_t> no_chosen = stub_test::build_tree();
  std::vector<uint8_t> short_placeholder = stub_test::build_tree([](void *t) {
    stub_test::add_node(t, "/", "chosen");
    stub_test::set_u64(t, "/chosen", "tovix,uefi-mmap-start", ~0ull);
    stub_test::set_u64(t, "/chosen", "tovix,uefi-mmap-size", ~0ull);  // 8 bytes where 4 belong
    stub_test::set_u32(t, "/chosen", "tovix,uefi-mmap-desc-size", ~0u);
    stub_test::set_u32(t, "/chosen", "tovix,uefi-mmap-desc-ver", ~0u);
  });
  std::vector<uint8_t> good = stub_test::build_tree([](void *t) {
    stub_test::add_node(t, "/", "chosen");
    stub_test::set_u64(t, "/chosen", "tovix,uefi-mmap-start", ~0ull);
    stub_test::set_u32(t, "/chosen", "tovix,uefi-mmap-size", ~0u);
    stub_test::set_u32(t, "/chosen", "tovix,uefi-mmap-desc-size", ~0u);
    stub_test::set_u32(t, "/chosen", "tovix,uefi-mmap-desc-ver", ~0u);
  });
  const std::vector<uint8_t> good_before = good;

  stub::exit_boot_context context{reinterpret_cast<efi::MemoryDescriptor *>(room.data()), &count, no_chosen.data(),
                                  buffer_size};
  EXPECT_EQ(stub::exit_boot_callback(request, &context), Status::LOAD_ERROR);
  context.tree = short_placeholder.data();
  EXPECT_EQ(stub::exit_boot_callback(request, &context), Status::LOAD_ERROR);

  // Room for three of the AAVMF map's four runtime descriptors: refused
  // before anything is written.
  context.tree = good.data();
  context.virtual_map_capacity = 3 * descriptor_size;
  EXPECT_EQ(stub::exit_boot_callback(request, &context), Status::BUFFER_TOO_SMALL);
  EXPECT_EQ(good, good_before);

  context.virtual_map_capacity = 4 * descriptor_size;
  ASSERT_EQ(stub::exit_boot_callback(request, &context), Status::SUCCESS);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(property_u32(good.data(), "/chosen", "tovix,uefi-mmap-size"), map_size);
  EXPECT_EQ(property_u32(good.data(), "/chosen", "tovix,uefi-mmap-desc-size"), descriptor_size);
  EXPECT_EQ(property_u32(good.data(), "/chosen", "tovix,uefi-mmap-desc-ver"), version);
  firmware.pool().free(map_buffer);
}

}  // namespace
