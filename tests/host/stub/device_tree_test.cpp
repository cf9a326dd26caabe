// The final device tree: its source, its "/chosen" node, the exit from boot
// services around it and every failure on the way, against the test
// firmware.
#include <libfdt.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/firmware/device_tree_table.h"
#include "tests/host/guarded_blob.h"
#include "tests/host/tree_bytes.h"
#include "tests/host/stub/final_tree_support.h"

namespace {

using efi::MemoryType;
using efi::Status;
using stub_test::build_tree;
using stub_test::FinalTreeTest;
using stub_test::property;
using stub_test::property_string;
using stub_test::property_u32;
using stub_test::property_u64;
using test_firmware::Injection;
using test_firmware::Service;

constexpr uint32_t TREE_SIZE = 0x200000;
const std::string EXITING = "EFI stub: Exiting boot services...\r\n";

class FinalTree : public FinalTreeTest {};

TEST_F(FinalTree, NewEmptyTreeCarriesTheChosenPropertiesAndTheFinalMap) {
  const Result r = finalize(nullptr, 0, "console=serial0 root=disk0", 0x48000000, 10000);
  ASSERT_EQ(r.status, Status::SUCCESS);
  ASSERT_NE(r.tree, UNTOUCHED);
  const void *tree = tree_at(r.tree);
  ASSERT_EQ(fdt_check_header(tree), 0);
  EXPECT_EQ(console(), EXITING);

  // 2 MiB of loader data below 4 GiB, kept for the kernel.
  EXPECT_EQ(r.tree % efi::PAGE_SIZE, 0u);
  EXPECT_EQ(map->type_at(r.tree), MemoryType::LOADER_DATA);
  EXPECT_EQ(map->type_at(r.tree + TREE_SIZE - 1), MemoryType::LOADER_DATA);
  EXPECT_EQ(map->allocated_pages(), TREE_SIZE / efi::PAGE_SIZE);
  EXPECT_LE(fdt_totalsize(tree), TREE_SIZE);

  EXPECT_EQ(property_u32(tree, "/", "#address-cells"), 2u);
  EXPECT_EQ(property_u32(tree, "/", "#size-cells"), 2u);
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
  EXPECT_EQ(property_string(tree, "/chosen", "bootargs"), "console=serial0 root=disk0");
  EXPECT_EQ(property_u64(tree, "/chosen", "tovix,initrd-start"), 0x48000000u);
  EXPECT_EQ(property_u64(tree, "/chosen", "tovix,initrd-end"), 0x48000000u + 10000);
  EXPECT_EQ(property_u64(tree, "/chosen", "tovix,uefi-system-table"),
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(firmware.system_table())));

  // The final map as the firmware last reported it, in a pool buffer that
  // stays allocated, listing the tree as loader data.
  ASSERT_TRUE(exits->exited());
  const FinalMap final = final_map(tree);
  EXPECT_EQ(final.descriptor_size, map->descriptor_size());
  EXPECT_EQ(final.version, efi::MEMORY_DESCRIPTOR_VERSION);
  ASSERT_EQ(final.size, map->regions().size() * map->descriptor_size());
  const auto block = firmware.pool().block(final.map);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, MemoryType::LOADER_DATA);
  const auto descriptors = final.descriptors();
  for (size_t i = 0; i < descriptors.size(); ++i) {
    EXPECT_EQ(efi::address_value(descriptors[i]->physical_start), map->regions()[i].start) << i;
    EXPECT_EQ(descriptors[i]->type, map->regions()[i].type) << i;
  }

  // After the exit only the runtime service is called, with every runtime
  // region of the final map at the virtual address the final map records.
  EXPECT_EQ(calls_after_exit(), std::vector<Service>{Service::SET_VIRTUAL_ADDRESS_MAP});
  ASSERT_TRUE(exits->virtual_map().has_value());
  std::vector<efi::MemoryDescriptor *> runtime;
  for (efi::MemoryDescriptor *d : descriptors)
    if (d->attribute & efi::MEMORY_RUNTIME) runtime.push_back(d);
  const auto &given = exits->virtual_map()->descriptors;
  ASSERT_EQ(given.size(), runtime.size());
  ASSERT_EQ(runtime.size(), 4u);  // the AAVMF map's two runtime RAM regions and two device regions
  for (size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(efi::address_value(given[i].physical_start), efi::address_value(runtime[i]->physical_start));
    EXPECT_EQ(efi::address_value(given[i].virtual_start), efi::address_value(runtime[i]->virtual_start));
    EXPECT_GE(efi::address_value(given[i].virtual_start), 0x20000000u);
  }
  // The first fetch's buffer (the virtual map) and the final map stay.
  EXPECT_EQ(firmware.pool().live_blocks(), 2u);
}

TEST_F(FinalTree, SourceChosenPropertiesAreReplacedKeptOrRemoved) {
  const std::vector<uint8_t> source = build_tree([](void *t) {
    stub_test::add_node(t, "/", "chosen");
    stub_test::set_string(t, "/chosen", "bootargs", "old arguments");
    stub_test::set_u64(t, "/chosen", "tovix,initrd-start", 0x1000);
    stub_test::set_u64(t, "/chosen", "tovix,initrd-end", 0x2000);
    stub_test::set_string(t, "/chosen", "stdout-path", "/pl011@9000000");
    stub_test::add_node(t, "/", "memory@40000000");
    stub_test::set_string(t, "/memory@40000000", "device_type", "memory");
  });
  struct Case {
    const char *command_line;
    uint64_t initrd_size;
    const char *bootargs;
    std::optional<uint64_t> initrd_start, initrd_end;
  };
  // Without an initrd the source's initrd properties go: they describe
  // memory nothing was loaded into.
  const Case cases[] = {
      {nullptr, 0, "old arguments", std::nullopt, std::nullopt},
      {"", 0, "old arguments", std::nullopt, std::nullopt},
      {"new", 0, "new", std::nullopt, std::nullopt},
      {nullptr, 0x3000, "old arguments", 0x50000000, 0x50003000},
      {"quiet", 1, "quiet", 0x50000000, 0x50000001},
  };
  for (const Case &c : cases) {
    fresh_boot();
    const Result r = finalize(source.data(), static_cast<uint32_t>(source.size()), c.command_line, 0x50000000,
                              c.initrd_size);
    ASSERT_EQ(r.status, Status::SUCCESS);
    const void *tree = tree_at(r.tree);
    EXPECT_EQ(property_string(tree, "/chosen", "bootargs"), c.bootargs);
    EXPECT_EQ(property_u64(tree, "/chosen", "tovix,initrd-start"), c.initrd_start);
    EXPECT_EQ(property_u64(tree, "/chosen", "tovix,initrd-end"), c.initrd_end);
    // Nothing else of the source is touched; its root keeps its own cells.
    EXPECT_EQ(property_string(tree, "/chosen", "stdout-path"), "/pl011@9000000");
    EXPECT_EQ(property_string(tree, "/memory@40000000", "device_type"), "memory");
    EXPECT_EQ(property(tree, "/", "#address-cells"), std::nullopt);
  }
}

// A source may repeat a property, which libfdt's editing functions cannot
// make but its sequential writer can: without an initrd every copy of the
// initrd properties goes, or the next one would take the first's place.
TEST_F(FinalTree, RepeatedInitrdPropertiesAreAllRemoved) {
  std::vector<uint64_t> storage(0x1000 / 8);
  void *source = storage.data();
  ASSERT_EQ(fdt_create(source, 0x1000), 0);
  ASSERT_EQ(fdt_finish_reservemap(source), 0);
  ASSERT_EQ(fdt_begin_node(source, ""), 0);
  ASSERT_EQ(fdt_begin_node(source, "chosen"), 0);
  for (const uint64_t address : {0x1000, 0x2000, 0x3000}) {
    ASSERT_EQ(fdt_property_u64(source, "tovix,initrd-start", address), 0);
    ASSERT_EQ(fdt_property_u64(source, "tovix,initrd-end", address + 0x800), 0);
  }
  ASSERT_EQ(fdt_end_node(source), 0);
  ASSERT_EQ(fdt_end_node(source), 0);
  ASSERT_EQ(fdt_finish(source), 0);

  const Result r = finalize(source, fdt_totalsize(source));
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(property(tree_at(r.tree), "/chosen", "tovix,initrd-start"), std::nullopt);
  EXPECT_EQ(property(tree_at(r.tree), "/chosen", "tovix,initrd-end"), std::nullopt);
}

TEST_F(FinalTree, MemoryReservationsAreAllRemoved) {
  const std::vector<uint8_t> source = build_tree([](void *t) {
    ASSERT_EQ(fdt_add_mem_rsv(t, 0x40000000, 0x1000), 0);
    ASSERT_EQ(fdt_add_mem_rsv(t, 0x48000000, 0x2000), 0);
    ASSERT_EQ(fdt_add_mem_rsv(t, 0x50000000, 0x3000), 0);
  });
  const Result r = finalize(source.data(), 0);
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(fdt_num_mem_rsv(tree_at(r.tree)), 0);
  EXPECT_EQ(fdt_check_header(tree_at(r.tree)), 0);
}

TEST_F(FinalTree, SourceSizeZeroOrTheTotalSizeIsAccepted) {
  const std::vector<uint8_t> source = build_tree();
  for (const uint32_t size : {0u, static_cast<uint32_t>(source.size()), static_cast<uint32_t>(source.size()) + 100}) {
    fresh_boot();
    EXPECT_EQ(finalize(source.data(), size).status, Status::SUCCESS) << size;
  }
}

TEST_F(FinalTree, FailuresFreeTheNewTreeAndTheVirtualMapAndLeaveTheTreeVariable) {
  const std::vector<uint8_t> valid = build_tree([](void *t) { stub_test::add_node(t, "/", "chosen"); });
  std::vector<uint8_t> bad_header = valid;
  bad_header[0] ^= 0xff;
  // A source larger than the new buffer (and than any tree), one that fits
  // it but leaves no room for the "/chosen" properties, and a version-16
  // source whose tags end in damage, which fdt_open_into finds walking them.
  auto filled = [](uint32_t filler) {
    return build_tree(
        [filler](void *t) {
          void *data = nullptr;
          ASSERT_EQ(fdt_setprop_placeholder(t, 0, "filler", static_cast<int>(filler), &data), 0);
          std::memset(data, 0, filler);
        },
        3 * TREE_SIZE);
  };
  const std::vector<uint8_t> too_large = filled(TREE_SIZE);
  const std::vector<uint8_t> nearly_full = filled(TREE_SIZE - 200);
  std::vector<uint8_t> damaged_tags = stub_test::as_version_16(valid);
  const uint32_t structure_end = fdt_off_dt_struct(valid.data()) + fdt_size_dt_struct(valid.data());
  std::memset(damaged_tags.data() + structure_end - 4, 0xff, 4);  // in place of the end tag

  const std::string construct = "EFI stub: ERROR: Unable to construct new device tree.\r\n";
  struct Case {
    const char *name;
    const std::vector<uint8_t> *source;
    uint32_t size_adjust;  // subtracted from the source's size
    std::optional<Injection> injection;
    Status expected;
    std::string messages;
  };
  const Case cases[] = {
      {"first memory-map fetch", nullptr, 0, Injection{Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES},
       Status::OUT_OF_RESOURCES, "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n"},
      {"tree allocation", nullptr, 0, Injection{Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES},
       Status::LOAD_ERROR, EXITING + "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n"},
      {"source header", &bad_header, 0, std::nullopt, Status::LOAD_ERROR,
       EXITING + "EFI stub: ERROR: Device Tree header not valid!\r\n" + construct},
      {"source truncated", &valid, 1, std::nullopt, Status::LOAD_ERROR,
       EXITING + "EFI stub: ERROR: Truncated device tree! foo!\r\n" + construct},
      {"source over the size bound", &too_large, 0, std::nullopt, Status::LOAD_ERROR,
       EXITING + "EFI stub: ERROR: Device Tree header not valid!\r\n" + construct},
      {"fdt_open_into", &damaged_tags, 0, std::nullopt, Status::LOAD_ERROR, EXITING + construct},
      {"a chosen property", &nearly_full, 0, std::nullopt, Status::LOAD_ERROR, EXITING + construct},
      // Nothing is printed once ExitBootServices has been called.
      {"ExitBootServices", nullptr, 0, Injection{Service::EXIT_BOOT_SERVICES, Status::DEVICE_ERROR},
       Status::LOAD_ERROR, EXITING},
      // The first fetch takes two pool allocations (the AAVMF map outgrows
      // the first guess); every later one fails
      // (last: the injection outlives the case).
      {"final memory-map fetch", nullptr, 0, Injection{Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES, 3, 0},
       Status::LOAD_ERROR, EXITING + "EFI stub: ERROR: Exit boot services failed.\r\n"},
  };
  for (const Case &c : cases) {
    fresh_boot();
    const size_t pool_before = firmware.pool().live_blocks();
    if (c.injection) firmware.inject(*c.injection);
    const uint32_t size = c.source != nullptr ? static_cast<uint32_t>(c.source->size()) - c.size_adjust : 0;
    const Result r = finalize(c.source != nullptr ? c.source->data() : nullptr, size, "cmdline", 0x48000000, 100);
    EXPECT_EQ(r.status, c.expected) << c.name;
    EXPECT_EQ(r.tree, UNTOUCHED) << c.name;
    EXPECT_EQ(console(), c.messages) << c.name;
    EXPECT_EQ(map->allocated_pages(), 0u) << c.name;
    EXPECT_EQ(firmware.pool().live_blocks(), pool_before) << c.name;
    EXPECT_FALSE(exits->exited()) << c.name;
    EXPECT_EQ(calls(Service::SET_VIRTUAL_ADDRESS_MAP), 0u) << c.name;
  }
}

// Sources that libfdt's header check passes but that its walks could not
// get through without looping or leaving the tree, each before a guard
// region and given with its own total size, as the firmware's table is:
// refused as an invalid header, with everything given back.
struct refused_source_case {
  const char *name;
  std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> tree_with_a_property() {
  return build_tree([](void *t) { stub_test::set_string(t, "/", "model", "board"); });
}

// Claims nearly 2 GiB, with the structure block far outside the tree:
// out of order, so fdt_open_into would copy it from there.
std::vector<uint8_t> structure_far_outside() {
  std::vector<uint8_t> tree = tree_with_a_property();
  auto *header = reinterpret_cast<fdt_header *>(tree.data());
  header->totalsize = cpu_to_fdt32(0x7ffffff0);
  header->off_dt_struct = cpu_to_fdt32(0x7ff00000);
  return tree;
}

const refused_source_case refused_source_cases[] = {
    {"looping_property", [] { return stub_test::with_looping_property(tree_with_a_property()); }},
    {"looping_property_version_16",
     [] { return stub_test::as_version_16(stub_test::with_looping_property(tree_with_a_property())); }},
    {"reservations_without_terminator",
     [] { return stub_test::without_reservation_terminator(tree_with_a_property()); }},
    {"structure_block_far_outside", structure_far_outside},
    // Off the boundaries of the words libfdt reads them in.
    {"reservations_off_an_8_byte_boundary",
     [] { return with_gap_before(tree_with_a_property(), offsetof(fdt_header, off_mem_rsvmap), 4); }},
    {"structure_block_off_a_word_boundary",
     [] { return with_gap_before(tree_with_a_property(), offsetof(fdt_header, off_dt_struct), 2); }},
};

class FinalTreeRefusedSource : public FinalTreeTest, public testing::WithParamInterface<refused_source_case> {};

TEST_P(FinalTreeRefusedSource, IsRefusedAsAnInvalidHeaderWithEverythingGivenBack) {
  guarded_blob source{GetParam().make()};
  ASSERT_EQ(fdt_check_header(source.data()), 0) << "libfdt's own check would refuse it";
  const size_t pool_before = firmware.pool().live_blocks();
  const Result r = finalize(source.data(), fdt_totalsize(source.data()), "cmdline");
  EXPECT_EQ(r.status, Status::LOAD_ERROR);
  EXPECT_EQ(r.tree, UNTOUCHED);
  EXPECT_EQ(console(), EXITING + "EFI stub: ERROR: Device Tree header not valid!\r\n" +
                           "EFI stub: ERROR: Unable to construct new device tree.\r\n");
  EXPECT_EQ(map->allocated_pages(), 0u);
  EXPECT_EQ(firmware.pool().live_blocks(), pool_before);
  EXPECT_FALSE(exits->exited());
}

void PrintTo(const refused_source_case &c, std::ostream *out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Sources, FinalTreeRefusedSource, testing::ValuesIn(refused_source_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FinalTree, FailingSetVirtualAddressMapStillSucceedsWithRuntimeVirtualStartsCleared) {
  firmware.inject({Service::SET_VIRTUAL_ADDRESS_MAP, Status::UNSUPPORTED});
  const Result r = finalize();
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(calls(Service::SET_VIRTUAL_ADDRESS_MAP), 1u);
  const FinalMap final = final_map(tree_at(r.tree));
  uint32_t runtime = 0;
  for (const efi::MemoryDescriptor *d : final.descriptors()) {
    if (!(d->attribute & efi::MEMORY_RUNTIME)) continue;
    ++runtime;
    EXPECT_EQ(efi::address_value(d->virtual_start), 0u);
  }
  EXPECT_EQ(runtime, 4u);
  // The virtual map (the first pool block still live) keeps its addresses.
  const auto *copies = static_cast<const efi::MemoryDescriptor *>(firmware.pool().addresses()[0]);
  EXPECT_NE(copies, final.map);
  EXPECT_GE(efi::address_value(copies->virtual_start), 0x20000000u);
  EXPECT_EQ(console(), EXITING);
}

TEST_F(FinalTree, NoVamapLeavesRuntimeRegionsIdentityMappedWithoutTheRuntimeCall) {
  no_vamap = 1;
  const Result r = finalize();
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(calls(Service::SET_VIRTUAL_ADDRESS_MAP), 0u);
  EXPECT_TRUE(calls_after_exit().empty());
  for (const efi::MemoryDescriptor *d : final_map(tree_at(r.tree)).descriptors())
    if (d->attribute & efi::MEMORY_RUNTIME)
      EXPECT_EQ(efi::address_value(d->virtual_start), efi::address_value(d->physical_start));
}

TEST_F(FinalTree, WithoutRuntimeRegionsTheVirtualMapIsEmpty) {
  seed({{MemoryType::CONVENTIONAL, 0x40000000, 0x4000}, {MemoryType::BOOT_SERVICES_DATA, 0x44000000, 0x10}});
  const Result r = finalize();
  ASSERT_EQ(r.status, Status::SUCCESS);
  ASSERT_TRUE(exits->virtual_map().has_value());
  EXPECT_EQ(exits->virtual_map()->map_size, 0u);
  EXPECT_EQ(exits->virtual_map()->descriptor_size, map->descriptor_size());
}

// ---- get_firmware_device_tree ----------------------------------------------------------

TEST_F(FinalTree, FirmwareTreeIsTakenOnlyWithAValidHeader) {
  uint32_t size = UNTOUCHED;
  EXPECT_EQ(stub::get_firmware_device_tree(&size), nullptr);
  EXPECT_EQ(size, UNTOUCHED);
  EXPECT_EQ(console(), "");

  const std::vector<uint8_t> valid = build_tree([](void *t) { stub_test::add_node(t, "/", "chosen"); });
  {
    test_firmware::DeviceTreeTable table(tables, valid);
    EXPECT_EQ(stub::get_firmware_device_tree(&size), table.tree());
    EXPECT_EQ(size, valid.size());
    EXPECT_EQ(console(), "");
  }
  std::vector<uint8_t> invalid = valid;
  invalid[3] ^= 1;
  test_firmware::DeviceTreeTable table(tables, invalid);
  size = UNTOUCHED;
  EXPECT_EQ(stub::get_firmware_device_tree(&size), nullptr);
  EXPECT_EQ(size, UNTOUCHED);
  EXPECT_EQ(console(), "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");
}

}  // namespace
