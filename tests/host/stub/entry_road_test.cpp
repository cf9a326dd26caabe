// The firmware entry road end to end against the test firmware: the AAVMF
// memory map, a handle database holding the running image, configuration
// tables, the exit services, and the start-up code's re-entry replaced by a
// double that records what it was handed.
#include <libfdt.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "stub/cpu_state.h"
#include "stub/efi_guids.h"
#include "stub/graphics_output.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/device_paths.h"
#include "tests/firmware/device_tree_table.h"
#include "tests/firmware/exit_services.h"
#include "tests/firmware/file_system.h"
#include "tests/firmware/graphics_output.h"
#include "tests/firmware/load_file2.h"
#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/protocols.h"
#include "tests/firmware/variables.h"
#include "tests/host/stub/device_tree_support.h"
#include "tests/host/stub/fake_cpu_registers.h"
#include "tests/host/stub/memory_test_support.h"

extern "C" efi::Status stub_pe_entry(efi::Handle image_handle, efi::SystemTable *table);

namespace {

using test_firmware::Service;

// What firmware_reentry received; thrown out of the road, which never
// comes back from the real one.
struct handover {
  uint32_t kernel_address;
  const void *tree;
  uint32_t tree_size;
};

}  // namespace

extern "C" void firmware_reentry(uint32_t kernel_address, const void *tree, uint32_t tree_size) {
  throw handover{kernel_address, tree, tree_size};
}

// The payload's length word, which the image's payload section holds: a
// test sets the kernel size it needs.
extern "C" uint8_t payload_length[4];
uint8_t payload_length[4];

namespace {
void set_kernel_size(uint32_t size) {
  for (int i = 0; i < 4; ++i) payload_length[i] = static_cast<uint8_t>(size >> (8 * i));
}
}  // namespace

namespace {

class EntryRoad : public stub_test::MemoryTest {
 protected:
  EntryRoad() {
    stub_test::cpu_registers = {};
    set_kernel_size(0x5a3c17);  // unaligned, as the length word is
    protocols.adopt_handle(firmware.image_handle());
    protocols.install(firmware.image_handle(), EFI_LOADED_IMAGE_PROTOCOL_GUID, &firmware.loaded_image());
  }

  // Runs the road; the handover when it reached the start-up code.
  std::optional<handover> enter(efi::Status *status = nullptr) {
    try {
      const efi::Status s = stub_pe_entry(firmware.image_handle(), firmware.system_table());
      if (status != nullptr) *status = s;
    } catch (const handover &h) {
      return h;
    }
    return std::nullopt;
  }

  void with_firmware_tree() {
    firmware_tree = std::make_unique<test_firmware::DeviceTreeTable>(tables, stub_test::build_tree());
  }

  test_firmware::Protocols protocols{firmware};
  test_firmware::ConfigurationTables tables{firmware};
  test_firmware::ExitServices exits{firmware};
  test_firmware::DevicePaths paths{firmware};
  // No "SecureBoot" variable: secure boot reads as disabled, as with AAVMF's
  // default store.
  test_firmware::Variables variables{firmware};
  test_firmware::FileSystem volume{firmware, protocols};
  // No RNG and no TCG2 protocol: the random seed and the measured-boot log
  // yield nothing and the road goes on.
  test_firmware::LocateProtocol located{firmware};
  std::unique_ptr<test_firmware::DeviceTreeTable> firmware_tree;

  void secure_boot_on() {
    variables.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, test_firmware::Variables::NON_VOLATILE_ATTRIBUTES, {1});
    variables.set(u"SetupMode", EFI_GLOBAL_VARIABLE, test_firmware::Variables::NON_VOLATILE_ATTRIBUTES, {0});
  }
};

TEST_F(EntryRoad, ReachesTheStartUpCodeWithTheKernelAddressAndTheFinalTree) {
  with_firmware_tree();
  firmware.set_load_options(u"console=serial0");
  const auto h = enter();
  ASSERT_TRUE(h.has_value()) << console();
  EXPECT_TRUE(exits.exited());
  EXPECT_EQ(h->kernel_address % 0x200000, 0x8000u);
  ASSERT_NE(h->tree, nullptr);
  EXPECT_EQ(fdt_check_header(h->tree), 0);
  EXPECT_EQ(h->tree_size, fdt_totalsize(h->tree));
  const auto bootargs = stub_test::property(h->tree, "/chosen", "bootargs");
  ASSERT_TRUE(bootargs.has_value());
  EXPECT_STREQ(reinterpret_cast<const char *>(bootargs->data()), "console=serial0");
  EXPECT_EQ(console(),
            "EFI stub: Entering in SVC mode with MMU enabled\r\n"
            "EFI stub: Booting Tovix Kernel...\r\n"
            "EFI stub: Using DTB from configuration table\r\n"
            "EFI stub: Exiting boot services...\r\n");
  // The kernel region lies inside memory the firmware handed out.
  EXPECT_EQ(map->type_at(h->kernel_address), efi::MemoryType::LOADER_DATA);
  // Tables left for the kernel: processor state (completed after the exit)
  // and a memory-reservation record of 16 zero bytes.
  ASSERT_NE(cpu_state, nullptr);
  EXPECT_EQ(tables.find(TOVIX_EFI_CPU_STATE_GUID), cpu_state);
  EXPECT_EQ(cpu_state->exit_cpsr, stub_test::cpu_registers.cpsr);
  const auto *memreserve = static_cast<const uint8_t *>(tables.find(TOVIX_EFI_MEMRESERVE_GUID));
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(memreserve[0] | memreserve[5] | memreserve[15], 0);
}

TEST_F(EntryRoad, AKernelLargerThan32MibIsHandedOverInsideItsReservation) {
  set_kernel_size(36 << 20);
  const auto h = enter();
  ASSERT_TRUE(h.has_value()) << console();
  // Every page from the page directory below the kernel to its last byte is
  // the reservation's, as the final memory map shows it.
  for (uint64_t page = h->kernel_address - 0x5000; page < h->kernel_address + (36ull << 20); page += 0x1000)
    ASSERT_EQ(map->type_at(page), efi::MemoryType::LOADER_DATA) << std::hex << page;
  const auto reservation = map->allocations().front();
  EXPECT_EQ(reservation.start, h->kernel_address - 0x5000);
  EXPECT_EQ(reservation.end, h->kernel_address + (36ull << 20));
}

TEST_F(EntryRoad, AKernelBeyond32BitMemoryIsRefused) {
  set_kernel_size(0xffffff00u);
  efi::Status status{};
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_EQ(status, efi::Status::OUT_OF_RESOURCES);
  EXPECT_NE(console().find("EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n"
                           "EFI stub: ERROR: Failed to relocate kernel\r\n"),
            std::string::npos)
      << console();
  EXPECT_EQ(map->allocated_pages(), 0u);
}

TEST_F(EntryRoad, WithoutAFirmwareTreeAnEmptyOneIsMade) {
  const auto h = enter();
  ASSERT_TRUE(h.has_value()) << console();
  EXPECT_NE(console().find("EFI stub: Generating empty DTB\r\n"), std::string::npos);
  EXPECT_EQ(fdt_check_header(h->tree), 0);
}

TEST_F(EntryRoad, AWrongSignatureIsRefusedSilently) {
  firmware.system_table()->hdr.signature ^= 1;
  system_table = nullptr;  // the entry stores the table before its check
  efi::Status status{};
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_EQ(status, efi::Status::INVALID_PARAMETER);
  EXPECT_EQ(console(), "");
  EXPECT_EQ(system_table, firmware.system_table());
}

TEST_F(EntryRoad, AProcessorWithoutLongDescriptorsEndsTheRoadFirst) {
  stub_test::cpu_registers.id_mmfr0 = 0x10201104;
  efi::Status status{};
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_EQ(status, efi::Status::UNSUPPORTED);
  EXPECT_EQ(firmware.call_count(Service::HANDLE_PROTOCOL), 0u) << "loaded-image work after a refused processor";
  EXPECT_EQ(tables.find(TOVIX_EFI_CPU_STATE_GUID), nullptr);
}

TEST_F(EntryRoad, ADtbOptionIsIgnoredWhileSecureBootIsOn) {
  secure_boot_on();
  with_firmware_tree();
  firmware.set_load_options(u"dtb=board.dtb");
  volume.add(u"\\board.dtb", stub_test::build_tree([](void *tree) { fdt_setprop_string(tree, 0, "model", "file"); }));
  const auto h = enter();
  ASSERT_TRUE(h.has_value()) << console();
  EXPECT_NE(console().find("EFI stub: ERROR: Ignoring DTB from command line.\r\n"), std::string::npos);
  EXPECT_NE(console().find("EFI stub: Using DTB from configuration table\r\n"), std::string::npos);
  EXPECT_TRUE(volume.opened_names().empty()) << "a file was opened although secure boot is on";
}

TEST_F(EntryRoad, ADtbFileWinsOverTheFirmwareTreeWhileSecureBootIsOff) {
  with_firmware_tree();
  firmware.set_load_options(u"dtb=board.dtb");
  volume.add(u"\\board.dtb", stub_test::build_tree([](void *tree) { fdt_setprop_string(tree, 0, "model", "file"); }));
  const auto h = enter();
  ASSERT_TRUE(h.has_value()) << console();
  EXPECT_NE(console().find("EFI stub: Using DTB from command line\r\n"), std::string::npos);
  EXPECT_EQ(console().find("configuration table"), std::string::npos) << "the firmware's table was consulted";
  const auto model = stub_test::property(h->tree, "/", "model");
  ASSERT_TRUE(model.has_value());
  EXPECT_STREQ(reinterpret_cast<const char *>(model->data()), "file");
}

TEST_F(EntryRoad, AMissingDtbFileEndsTheRoadAndGivesBackTheKernelRegion) {
  const uint64_t pages_before = map->allocated_pages();
  firmware.set_load_options(u"dtb=missing.dtb");
  efi::Status status{};
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_TRUE(efi::is_error(status));
  EXPECT_NE(console().find("EFI stub: ERROR: Failed to load device tree!\r\n"), std::string::npos);
  EXPECT_EQ(map->allocated_pages(), pages_before);
  EXPECT_EQ(firmware.pool().live_blocks(), 1u) << "only the processor-state record stays";
}

TEST_F(EntryRoad, RuntimePropertiesDecideTheRuntimeMapping) {
  efi::PropertiesTable properties{0x10000, sizeof(efi::PropertiesTable),
                                  efi::PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA};
  efi::RtPropertiesTable rt{1, sizeof(efi::RtPropertiesTable), 0x3fff & ~efi::RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP};
  tables.install(&EFI_PROPERTIES_TABLE_GUID, &properties);
  tables.install(&EFI_RT_PROPERTIES_TABLE_GUID, &rt);
  ASSERT_TRUE(enter().has_value()) << console();
  EXPECT_EQ(identity_virtual_map, 1);
  EXPECT_EQ(no_vamap, 1);
  EXPECT_EQ(firmware.call_count(Service::SET_VIRTUAL_ADDRESS_MAP), 0u)
      << "SetVirtualAddressMap called although unsupported";
}

// A kernel high in 32-bit memory: the initrd's limit, 512 MiB above the
// kernel, stops at the top of 32-bit memory, so the initrd loads wherever
// room is left; where none is, its failure is reported and the boot goes on
// without it. Never a silent boot without the initrd that was offered.
struct high_memory_case {
  const char *name;
  uint32_t ram_start;
  uint32_t ram_size;
  uint32_t initrd_size;
  bool loads;
};

constexpr uint32_t MIB = 0x100000;
const high_memory_case high_memory_cases[] = {
    {"above_0xe0000000", 0xe0000000, 64 * MIB, 4 * MIB + 10, true},
    {"above_0xf0000000", 0xf0000000, 64 * MIB, 4 * MIB + 10, true},
    {"up_to_4_gib", 0xfc000000, 64 * MIB, 20 * MIB, true},
    // The kernel region takes 32 MiB of the 40: 16 MiB find no room.
    {"no_room_above_0xf0000000", 0xf0000000, 40 * MIB, 16 * MIB, false},
};

class EntryRoadHighMemory : public EntryRoad, public testing::WithParamInterface<high_memory_case> {};

TEST_P(EntryRoadHighMemory, TheInitrdLoadsOrItsFailureIsReported) {
  const high_memory_case &c = GetParam();
  seed({{efi::MemoryType::CONVENTIONAL, c.ram_start, c.ram_size / efi::PAGE_SIZE}});
  std::vector<uint8_t> contents(c.initrd_size);
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
  test_firmware::InitrdProvider initrd(protocols, contents);

  const auto h = enter();
  ASSERT_TRUE(h.has_value()) << console();
  EXPECT_EQ(h->kernel_address, c.ram_start + 0x8000);
  const auto start = stub_test::property_u64(h->tree, "/chosen", "tovix,initrd-start");
  const auto end = stub_test::property_u64(h->tree, "/chosen", "tovix,initrd-end");
  const bool failure_reported = console().find("EFI stub: ERROR: Failed to load initrd!\r\n") != std::string::npos;
  if (c.loads) {
    EXPECT_FALSE(failure_reported) << console();
    EXPECT_NE(console().find("EFI stub: Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path\r\n"),
              std::string::npos);
    ASSERT_TRUE(start.has_value() && end.has_value());
    EXPECT_EQ(*end - *start, c.initrd_size);
    EXPECT_GE(*start, uint64_t{c.ram_start});
    EXPECT_LE(*end, uint64_t{c.ram_start} + c.ram_size);
    EXPECT_EQ(map->type_at(*start), efi::MemoryType::LOADER_DATA);
    EXPECT_EQ(std::memcmp(at(*start), contents.data(), contents.size()), 0);
  } else {
    EXPECT_TRUE(failure_reported) << console();
    EXPECT_FALSE(start.has_value());
    EXPECT_FALSE(end.has_value());
  }
}

void PrintTo(const high_memory_case &c, std::ostream *os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Kernels, EntryRoadHighMemory, testing::ValuesIn(high_memory_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Graphics: a usable output leaves a filled screen table for the kernel; an
// output the stub cannot use leaves none, and the road goes on either way.
TEST_F(EntryRoad, AGraphicsOutputLeavesTheScreenTableForTheKernel) {
  test_firmware::GraphicsOutput output(firmware, protocols, {{1024, 768}}, 0, 0x90000000, true);
  ASSERT_TRUE(enter().has_value()) << console();
  const auto *screen = static_cast<const stub::screen_record *>(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->width, 1024);
  EXPECT_EQ(screen->base, 0x90000000u);
  EXPECT_EQ(firmware.pool().block(screen)->type, efi::MemoryType::RUNTIME_SERVICES_DATA);
}

TEST_F(EntryRoad, AnUnusableGraphicsOutputLeavesNoScreenTable) {
  test_firmware::GraphicsOutput output(firmware, protocols, {{1024, 768, efi::GraphicsPixelFormat::BLT_ONLY}}, 0,
                                       0x90000000, true);
  ASSERT_TRUE(enter().has_value()) << console();
  EXPECT_EQ(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID), nullptr);
}

TEST_F(EntryRoad, WithoutGraphicsNoScreenTableIsMade) {
  ASSERT_TRUE(enter().has_value()) << console();
  EXPECT_EQ(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID), nullptr);
}

// A later failure takes the screen table back with the rest.
class EntryRoadFailureWithGraphics : public EntryRoad, public testing::WithParamInterface<test_firmware::Injection> {};

TEST_P(EntryRoadFailureWithGraphics, DropsTheScreenTable) {
  test_firmware::GraphicsOutput output(firmware, protocols, {{1024, 768}}, 0, 0x90000000, true);
  firmware.inject(GetParam());
  efi::Status status = efi::Status::SUCCESS;
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_TRUE(efi::is_error(status));
  EXPECT_EQ(tables.find(TOVIX_EFI_SCREEN_RECORD_GUID), nullptr);
  for (const void *block : firmware.pool().addresses())
    EXPECT_NE(firmware.pool().block(block)->type, efi::MemoryType::RUNTIME_SERVICES_DATA) << "a screen record left";
}

}  // namespace

namespace test_firmware {
void PrintTo(const Injection &injection, std::ostream *os) { *os << service_name(injection.service); }
}  // namespace test_firmware

namespace {

// A failed exit keeps the table: EntryRoadFailedExit.
INSTANTIATE_TEST_SUITE_P(LaterSteps, EntryRoadFailureWithGraphics,
                         testing::Values(test_firmware::Injection{Service::ALLOCATE_PAGES,
                                                                  efi::Status::OUT_OF_RESOURCES, 1, 1000}),
                         [](const auto &info) { return std::string(service_name(info.param.service)); });

// A failed exit after the road took everything it can take (command line,
// screen table, kernel region, initrd, and a file tree or the firmware's):
// what the memory allocation services can give back is given back, each
// block once, and the firmware's tree is left alone. Nothing else is called
// after the first ExitBootServices (the fixture checks): no message, and the
// screen table stays installed with its record.
class EntryRoadFailedExit : public EntryRoad, public testing::WithParamInterface<bool> {};

TEST_P(EntryRoadFailedExit, GivesBackEverythingItTookExactlyOnce) {
  const bool file_tree = GetParam();
  with_firmware_tree();
  if (file_tree) {
    firmware.set_load_options(u"dtb=board.dtb");
    volume.add(u"\\board.dtb", stub_test::build_tree([](void *tree) { fdt_setprop_string(tree, 0, "model", "file"); }));
  }
  test_firmware::GraphicsOutput output(firmware, protocols, {{1024, 768}}, 0, 0x90000000, true);
  test_firmware::InitrdProvider initrd(protocols, std::vector<uint8_t>(3 * 4096 + 10, 0x5a));
  const uint64_t pages_before = map->allocated_pages();
  firmware.inject({Service::EXIT_BOOT_SERVICES, efi::Status::INVALID_PARAMETER, 1, 2});

  efi::Status status = efi::Status::SUCCESS;
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_EQ(status, efi::Status::LOAD_ERROR);
  EXPECT_NE(console().find("EFI stub: Loaded initrd from"), std::string::npos) << console();
  EXPECT_NE(console().find(file_tree ? "Using DTB from command line" : "Using DTB from configuration table"),
            std::string::npos);
  EXPECT_TRUE(console().ends_with("EFI stub: Exiting boot services...\r\n")) << console();
  EXPECT_EQ(map->allocated_pages(), pages_before) << "pages left allocated";
  EXPECT_EQ(map->refused_frees(), 0u) << "pages freed twice, or that were never allocated";
  EXPECT_EQ(firmware.pool().refused_frees(), 0u) << "a pool block freed twice";
  // Left: the processor-state, memory-reservation and screen records, each
  // under its table.
  EXPECT_EQ(firmware.pool().live_blocks(), 3u);
  const void *screen = tables.find(TOVIX_EFI_SCREEN_RECORD_GUID);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(firmware.pool().block(screen).has_value()) << "the screen table points to a freed record";
  EXPECT_NE(tables.find(TOVIX_EFI_CPU_STATE_GUID), nullptr);
  EXPECT_NE(tables.find(TOVIX_EFI_MEMRESERVE_GUID), nullptr);
  EXPECT_EQ(fdt_check_header(tables.find(EFI_DTB_TABLE_GUID)), 0) << "the firmware's tree was touched";
}

INSTANTIATE_TEST_SUITE_P(TreeSources, EntryRoadFailedExit, testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "file_tree" : "firmware_tree"); });

// A tree that libfdt could not walk without looping or leaving it, from a
// "dtb=" file or from the firmware's table: refused as an invalid header,
// and the road ends as for any failed load, with everything it took given
// back (the file's block once) and the firmware's tree untouched.
struct damaged_tree {
  const char *name;
  std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
};

const damaged_tree damaged_trees[] = {
    {"looping_property", stub_test::with_looping_property},
    {"looping_property_version_16",
     [](std::vector<uint8_t> tree) { return stub_test::as_version_16(stub_test::with_looping_property(tree)); }},
    {"reservations_without_terminator", stub_test::without_reservation_terminator},
};

class EntryRoadDamagedTree : public EntryRoad, public testing::WithParamInterface<std::tuple<bool, damaged_tree>> {};

TEST_P(EntryRoadDamagedTree, EndsTheRoadWithEverythingGivenBack) {
  const auto &[from_file, damaged] = GetParam();
  const std::vector<uint8_t> tree =
      damaged.damage(stub_test::build_tree([](void *t) { fdt_setprop_string(t, 0, "model", "damaged"); }));
  if (from_file) {
    firmware.set_load_options(u"dtb=damaged.dtb");
    volume.add(u"\\damaged.dtb", tree);
  } else {
    firmware_tree = std::make_unique<test_firmware::DeviceTreeTable>(tables, tree);
  }
  const uint64_t pages_before = map->allocated_pages();

  efi::Status status = efi::Status::SUCCESS;
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_EQ(status, efi::Status::LOAD_ERROR);
  EXPECT_NE(console().find(from_file ? "Using DTB from command line" : "Using DTB from configuration table"),
            std::string::npos);
  EXPECT_NE(console().find("EFI stub: ERROR: Device Tree header not valid!\r\n"
                           "EFI stub: ERROR: Unable to construct new device tree.\r\n"
                           "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"),
            std::string::npos)
      << console();
  EXPECT_FALSE(exits.exited());
  EXPECT_EQ(map->allocated_pages(), pages_before) << "pages left allocated";
  EXPECT_EQ(map->refused_frees() + firmware.pool().refused_frees(), 0u) << "something freed twice";
  // Of the pool only the processor-state and memory-reservation records stay.
  EXPECT_EQ(firmware.pool().live_blocks(), 2u);
  EXPECT_NE(tables.find(TOVIX_EFI_CPU_STATE_GUID), nullptr);
  EXPECT_NE(tables.find(TOVIX_EFI_MEMRESERVE_GUID), nullptr);
  if (!from_file)
    EXPECT_EQ(std::memcmp(firmware_tree->tree(), tree.data(), tree.size()), 0) << "the firmware's tree was touched";
}

INSTANTIATE_TEST_SUITE_P(Sources, EntryRoadDamagedTree,
                         testing::Combine(testing::Bool(), testing::ValuesIn(damaged_trees)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) ? "file_" : "firmware_") +
                                  std::get<1>(info.param).name;
                         });

// A step that fails: what the road prints and returns, and that everything
// it acquired is given back except the tables it leaves for the kernel.
struct failure_case {
  const char *name;
  test_firmware::Injection injection;
  const char *message;
  efi::Status status;
  size_t pool_blocks_left;
};

const failure_case failure_cases[] = {
    {"loaded_image", {Service::HANDLE_PROTOCOL, efi::Status::UNSUPPORTED, 1, 1},
     "EFI stub: ERROR: Failed to get loaded image protocol\r\n", efi::Status::UNSUPPORTED, 1},
    // The processor-state record is the first pool block, the command line the second.
    {"command_line", {Service::ALLOCATE_POOL, efi::Status::OUT_OF_RESOURCES, 2, 1},
     "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n", efi::Status::OUT_OF_RESOURCES, 1},
    // The third pool block is the options' working copy of the command line.
    {"options", {Service::ALLOCATE_POOL, efi::Status::OUT_OF_RESOURCES, 3, 1},
     "EFI stub: ERROR: Failed to parse options\r\n", efi::Status::OUT_OF_RESOURCES, 1},
    // No range takes the region when every AllocatePages fails.
    {"kernel_region", {Service::ALLOCATE_PAGES, efi::Status::OUT_OF_RESOURCES, 1, 1000},
     "EFI stub: ERROR: Failed to relocate kernel\r\n", efi::Status::NOT_FOUND, 1},
    // Silent from the first ExitBootServices call on; the virtual and the
    // final memory map are given back with the tree, and the
    // memory-reservation record stays with its table.
    {"exit", {Service::EXIT_BOOT_SERVICES, efi::Status::INVALID_PARAMETER, 1, 2},
     "EFI stub: Exiting boot services...\r\n", efi::Status::LOAD_ERROR, 2},
};

class EntryRoadFailure : public EntryRoad, public testing::WithParamInterface<failure_case> {};

TEST_P(EntryRoadFailure, ReturnsTheStatusAndGivesBackWhatItTook) {
  const failure_case &c = GetParam();
  with_firmware_tree();
  const uint64_t pages_before = map->allocated_pages();
  firmware.inject(c.injection);
  efi::Status status{};
  EXPECT_FALSE(enter(&status).has_value());
  EXPECT_EQ(status, c.status);
  EXPECT_TRUE(console().ends_with(c.message)) << console();
  EXPECT_EQ(map->allocated_pages(), pages_before) << "pages left allocated";
  EXPECT_EQ(map->refused_frees() + firmware.pool().refused_frees(), 0u) << "something freed twice";
  // Only the records under tables are left of the pool blocks (the command
  // line is given back).
  EXPECT_EQ(firmware.pool().live_blocks(), c.pool_blocks_left);
  // The processor-state record stays installed, its exit words never
  // written: zeros for whoever reads it next, not the pool's fill.
  const auto *record = static_cast<const cpu_state_record *>(tables.find(TOVIX_EFI_CPU_STATE_GUID));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->exit_cpsr, 0u);
  EXPECT_EQ(record->exit_control, 0u);
}

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Steps, EntryRoadFailure, testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
