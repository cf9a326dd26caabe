// The PE/COFF entry point: the firmware road from the system table to the
// hand-over to the start-up code. Each step calls the piece named for it; the
// road fixes their order, what passes between them, and on a failure what is
// given back, in reverse order of acquisition, before the status returns to
// the firmware.
#include <libfdt.h>
#include <stdint.h>

#include "boot/firmware_reentry.h"
#include "image/layout.h"
#include "stub/command_line.h"
#include "stub/console.h"
#include "stub/cpu_state.h"
#include "stub/device_tree.h"
#include "stub/efi.h"
#include "stub/event_log.h"
#include "stub/globals.h"
#include "stub/graphics_output.h"
#include "stub/initrd.h"
#include "stub/kernel_region.h"
#include "stub/memory_services.h"
#include "stub/option_files.h"
#include "stub/random_seed.h"
#include "stub/secure_boot.h"
#include "stub/tokens.h"

// The payload's last word (image/payload.S): the kernel's decompressed length.
extern "C" __attribute__((visibility("hidden"))) const uint8_t payload_length[4];

namespace stub {
namespace {

uint32_t kernel_size() { return image::read_length_word(payload_length); }

// What the road has acquired so far, and what it hands on.
struct road {
  efi::Handle image_handle = nullptr;
  efi::LoadedImageProtocol *image = nullptr;
  char *command_line = nullptr;
  screen_record *screen = nullptr;
  uint32_t kernel_address = 0, image_size = 0;
  uint32_t reserve_addr = 0, reserve_size = 0;
  const void *tree = nullptr;  // the firmware's or a file's; null: an empty one is made
  uint32_t tree_size = 0;
  uint32_t file_tree = 0, file_tree_size = 0;  // a "dtb=" file's block, 0 without one
  bool tree_from_file() const { return file_tree != 0; }
  uint32_t initrd = 0, initrd_size = 0;
  uint32_t final_tree = 0;
  // Once ExitBootServices has been called, even in vain, only the memory
  // allocation services may be used.
  bool exit_called = false;
};

// The clean-up levels: each gives back what its step and the steps before it
// acquired. Tables the kernel may still find (processor state, measured-boot
// log, random seed, memory reservation) stay installed.
void release_command_line(const road &r) { boot_services().free_pool(r.command_line); }

void release_screen(const road &r) {
  // Taking the table back needs InstallConfigurationTable; without it the
  // record stays with the table that points to it.
  if (!r.exit_called) drop_screen_table(r.screen);
  release_command_line(r);
}

void release_kernel_region(const road &r) {
  free_pages_sized(r.image_size, r.kernel_address);
  free_pages_sized(r.reserve_size, r.reserve_addr);
  release_screen(r);
}

void release_tree_and_initrd(const road &r) {
  free_pages_sized(r.initrd_size, r.initrd);
  // A tree from the firmware's table is the firmware's; a file's is ours.
  if (r.tree_from_file()) free_pages_sized(r.file_tree_size, r.file_tree);
  release_kernel_region(r);
}

// Screen information for the kernel when some handle carries a graphics
// output. Nothing here ends the road.
void set_up_screen(road &r) {
  efi::Uintn size = 0;
  if (boot_services().locate_handle(efi::LocateSearchType::BY_PROTOCOL, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                    &size, nullptr) != efi::Status::BUFFER_TOO_SMALL)
    return;
  r.screen = create_screen_table();
  if (r.screen == nullptr) return;
  if (efi::is_error(setup_graphics_output(r.screen, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size))) {
    drop_screen_table(r.screen);
    r.screen = nullptr;
  }
}

// A "dtb=" file, only while secure boot is off. Fails only when the file
// was named and could not be loaded.
efi::Status load_tree_file(road &r, secure_boot_mode mode) {
  if (mode != SECURE_BOOT_DISABLED) {
    if (strstr(r.command_line, "dtb=") != nullptr) log_message("\x01" "3ERROR: Ignoring DTB from command line.\n");
    return efi::Status::SUCCESS;
  }
  uint32_t address = 0, size = 0;
  const efi::Status status = load_option_files(r.image, u"dtb=", 8, 0xffffffff, 0xffffffff, &address, &size);
  if (efi::is_error(status)) return status;
  if (address != 0) {
    r.file_tree = address;
    r.file_tree_size = size;
    r.tree = pointer_to(address);
    r.tree_size = size;
  }
  return efi::Status::SUCCESS;
}

void choose_device_tree(road &r) {
  if (r.tree_from_file()) {
    log_message("\x01" "6Using DTB from command line\n");
    return;
  }
  uint32_t size = 0;
  const void *firmware_tree = get_firmware_device_tree(&size);
  if (firmware_tree != nullptr) {
    r.tree = firmware_tree;
    r.tree_size = size;
    log_message("\x01" "6Using DTB from configuration table\n");
  } else {
    log_message("\x01" "6Generating empty DTB\n");
  }
}

// The initrd lies below the kernel rounded down to 4 MiB, plus 512 MiB; for
// a kernel in the top 512 MiB of 32-bit memory that is all of it.
constexpr uint32_t initrd_hard_limit(uint32_t kernel_address) {
  constexpr uint32_t window = 0x20000000;
  const uint32_t base = kernel_address & ~uint32_t{0x3fffff};
  return base > UINT32_MAX - window ? UINT32_MAX : base + window;
}
static_assert(initrd_hard_limit(0x40608000) == 0x60400000);
static_assert(initrd_hard_limit(0xdfe08000) == 0xffc00000);
static_assert(initrd_hard_limit(0xe0008000) == UINT32_MAX);

void load_initrd(road &r) {
  if (no_initrd) return;
  uint32_t address = 0, size = 0;
  if (efi::is_error(
          load_initrd_from_device_path(r.image, &address, &size, 0xffffffff, initrd_hard_limit(r.kernel_address)))) {
    log_message("\x01" "3ERROR: Failed to load initrd!\n");
    return;
  }
  r.initrd = address;
  r.initrd_size = size;
}

void decide_runtime_mapping() {
  const auto *properties = static_cast<const efi::PropertiesTable *>(find_config_table(EFI_PROPERTIES_TABLE_GUID));
  identity_virtual_map = properties != nullptr && (properties->memory_protection_attribute &
                                                   efi::PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0;

  constexpr uint32_t all_runtime_services = 0x3fff;
  const auto *rt = static_cast<const efi::RtPropertiesTable *>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported = rt != nullptr ? rt->runtime_services_supported & all_runtime_services : all_runtime_services;
  if ((supported & efi::RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) no_vamap = 1;
}

// A randomised runtime base, over 1016 steps of 2 MiB; only with no_kaslr
// clear, which this system never has, so the base stays at its load value.
void randomise_runtime_base() {
  if (no_kaslr || identity_virtual_map) return;
  uint32_t r = 0;
  if (efi::is_error(rng_get_bytes(sizeof r, &r))) return;
  runtime_virtual_base = 0x20000000 + ((uint64_t{r} * 0x3f8) >> 11);
}

struct memreserve_record {
  uint32_t head, next;
  uint64_t size;
};
static_assert(sizeof(memreserve_record) == 16);

void install_memreserve_table() {
  void *block = nullptr;
  if (efi::is_error(boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, sizeof(memreserve_record), &block))) {
    log_message("\x01" "3ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  *static_cast<memreserve_record *>(block) = {};
  if (efi::is_error(boot_services().install_configuration_table(&TOVIX_EFI_MEMRESERVE_GUID, block))) {
    log_message("\x01" "3ERROR: Failed to install memreserve config table!\n");
    boot_services().free_pool(block);
  }
}

efi::Status run(road &r) {
  if (efi::Status status = verify_cpu_and_save_state(); status != efi::Status::SUCCESS) return status;

  void *image = nullptr;
  if (efi::Status status = boot_services().handle_protocol(r.image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &image);
      efi::is_error(status)) {
    log_message("\x01" "3ERROR: Failed to get loaded image protocol\n");
    return status;
  }
  r.image = static_cast<efi::LoadedImageProtocol *>(image);

  int32_t command_line_size = 0;
  r.command_line = build_command_line(r.image, &command_line_size);
  if (r.command_line == nullptr) {
    log_message("\x01" "3ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return efi::Status::OUT_OF_RESOURCES;
  }
  if (efi::Status status = parse_stub_options(r.command_line); efi::is_error(status)) {
    log_message("\x01" "3ERROR: Failed to parse options\n");
    release_command_line(r);
    return status;
  }
  log_message("\x01" "6Booting Tovix Kernel...\n");

  set_up_screen(r);

  if (efi::Status status =
          reserve_kernel_region(kernel_size(), &r.kernel_address, &r.image_size, &r.reserve_addr, &r.reserve_size);
      efi::is_error(status)) {
    log_message("\x01" "3ERROR: Failed to relocate kernel\n");
    release_screen(r);
    return status;
  }

  install_event_log_table();

  if (efi::Status status = load_tree_file(r, get_secure_boot_mode()); efi::is_error(status)) {
    log_message("\x01" "3ERROR: Failed to load device tree!\n");
    release_kernel_region(r);
    return status;
  }
  choose_device_tree(r);
  load_initrd(r);

  install_random_seed_table();
  decide_runtime_mapping();
  randomise_runtime_base();
  install_memreserve_table();

  if (efi::Status status =
          finalize_device_tree_and_exit(r.image_handle, &r.final_tree, r.initrd, r.initrd_size, r.command_line,
                                        r.tree, r.tree_size, &r.exit_called);
      efi::is_error(status)) {
    if (!r.exit_called) log_message("\x01" "3ERROR: Failed to update FDT and exit boot services\n");
    release_tree_and_initrd(r);
    return status;
  }
  save_exit_cpu_state();
  const void *final_tree = pointer_to(r.final_tree);
  firmware_reentry(r.kernel_address, final_tree, fdt_totalsize(final_tree));
}

}  // namespace
}  // namespace stub

extern "C" __attribute__((visibility("hidden"))) efi::Status stub_pe_entry(efi::Handle image_handle,
                                                                          efi::SystemTable *table) {
  system_table = table;
  if (table->hdr.signature != efi::SYSTEM_TABLE_SIGNATURE) return efi::Status::INVALID_PARAMETER;
  stub::road r;
  r.image_handle = image_handle;
  return stub::run(r);
}
