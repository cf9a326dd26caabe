// The final device tree and the way out of boot services.
#include "stub/device_tree.h"

#include <libfdt.h>

#include "lib/device_tree_check.h"
#include "lib/string.h"
#include "stub/console.h"
#include "stub/efi.h"
#include "stub/exit_boot_services.h"
#include "stub/globals.h"
#include "stub/memory_services.h"
#include "stub/virtual_map.h"

namespace stub {
namespace {

using efi::Status;

constexpr uint32_t ROOT_CELLS = 2;
constexpr uint32_t PLACEHOLDER32 = 0xffffffff;
constexpr uint64_t PLACEHOLDER64 = 0xffffffffffffffffull;


int set_u32(void *tree, int node, const char *name, uint32_t value) {
  const fdt32_t cell = cpu_to_fdt32(value);
  return fdt_setprop(tree, node, name, &cell, sizeof cell);
}

int set_u64(void *tree, int node, const char *name, uint64_t value) {
  const fdt64_t cells = cpu_to_fdt64(value);
  return fdt_setprop(tree, node, name, &cells, sizeof cells);
}

constexpr char INITRD_START_PROPERTY[] = "tovix,initrd-start";
constexpr char INITRD_END_PROPERTY[] = "tovix,initrd-end";

// Removes the property if the node has it, every copy of it where a source
// repeats it (fdt_delprop takes only the first); false when one cannot be
// removed.
bool delete_property(void *tree, int node, const char *name) {
  for (;;) {
    const int result = fdt_delprop(tree, node, name);
    if (result == -FDT_ERR_NOTFOUND) return true;
    if (result != 0) return false;
  }
}

// A source libfdt could not walk safely is refused as an invalid header,
// whatever made it so.
bool refuse_source() {
  log_message("\x01" "3ERROR: Device Tree header not valid!\n");
  return false;
}

// Copies or creates the tree in the new buffer; false after its message. A
// source is walked only within the bytes the caller has and the bound on a
// tree's size, and only once every walk over it is known to end: libfdt's
// own header check passes a tree that sends its walks astray or round in a
// circle, and fdt_open_into walks a version-16 source's tags itself.
bool open_tree(void *tree, const void *source, uint32_t source_size) {
  if (source == nullptr) {
    if (fdt_create_empty_tree(tree, NEW_DEVICE_TREE_SIZE) != 0) return false;
    const int root = fdt_path_offset(tree, "/");
    set_u32(tree, root, "#address-cells", ROOT_CELLS);
    set_u32(tree, root, "#size-cells", ROOT_CELLS);
    return true;
  }
  if (!device_tree::header_is_sound(source)) return refuse_source();
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    log_message("\x01" "3ERROR: Truncated device tree! foo!\n");
    return false;
  }
  if (!device_tree::tags_advance(source) || !device_tree::reservations_readable(source)) return refuse_source();
  return fdt_open_into(source, tree, NEW_DEVICE_TREE_SIZE) == 0;
}

// Fills "/chosen"; false when a node or property cannot be written.
bool fill_chosen(void *tree, uint64_t initrd_address, uint64_t initrd_size, const char *command_line) {
  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return false;

  if (command_line != nullptr && command_line[0] != '\0' &&
      fdt_setprop(tree, chosen, "bootargs", command_line, static_cast<int>(strlen(command_line) + 1)) != 0)
    return false;
  if (initrd_size != 0) {
    if (set_u64(tree, chosen, INITRD_START_PROPERTY, initrd_address) != 0 ||
        set_u64(tree, chosen, INITRD_END_PROPERTY, initrd_address + initrd_size) != 0)
      return false;
  } else {
    // A source tree's own initrd properties describe memory no initrd was
    // loaded into this time.
    if (!delete_property(tree, chosen, INITRD_START_PROPERTY) || !delete_property(tree, chosen, INITRD_END_PROPERTY))
      return false;
  }
  return set_u64(tree, chosen, "tovix,uefi-system-table",
                 static_cast<uint64_t>(reinterpret_cast<uintptr_t>(system_table))) == 0 &&
         set_u64(tree, chosen, MMAP_START_PROPERTY, PLACEHOLDER64) == 0 &&
         set_u32(tree, chosen, MMAP_SIZE_PROPERTY, PLACEHOLDER32) == 0 &&
         set_u32(tree, chosen, MMAP_DESC_SIZE_PROPERTY, PLACEHOLDER32) == 0 &&
         set_u32(tree, chosen, MMAP_DESC_VER_PROPERTY, PLACEHOLDER32) == 0;
}

}  // namespace

bool build_final_tree(void *tree, const void *source_tree, uint32_t source_size, uint64_t initrd_address,
                      uint64_t initrd_size, const char *command_line) {
  if (!open_tree(tree, source_tree, source_size)) return false;
  const int reservations = fdt_num_mem_rsv(tree);
  for (int i = reservations - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);
  if (!fill_chosen(tree, initrd_address, initrd_size, command_line)) return false;
  fdt_pack(tree);
  return true;
}

Status finalize_device_tree_and_exit(efi::Handle image_handle, uint32_t *new_tree, uint64_t initrd_address,
                                     uint64_t initrd_size, const char *command_line, const void *source_tree,
                                     uint32_t source_size, bool *exit_called) {
  bool exited = false;
  if (exit_called == nullptr) exit_called = &exited;
  *exit_called = false;
  efi::BootServices &bs = boot_services();
  efi::MemoryDescriptor *virtual_map = nullptr;
  efi::MemoryDescriptor *final_map = nullptr;
  uint32_t map_size = 0, descriptor_size = 0, descriptor_version = 0, map_key = 0, buffer_size = 0;
  memory_map_request request{&virtual_map, &map_size, &descriptor_size, &descriptor_version, &map_key, &buffer_size};

  const Status fetched = get_memory_map_with_slack(request);
  if (fetched != Status::SUCCESS) {
    log_message("\x01" "3ERROR: Unable to retrieve UEFI memory map.\n");
    return fetched;
  }
  // The first map is never read: its buffer only has the room the final
  // map's runtime descriptors need.
  const uint32_t virtual_map_capacity = buffer_size;
  log_message("\x01" "6Exiting boot services...\n");
  request.map = &final_map;

  uint32_t tree_address = 0;
  if (allocate_pages_below(NEW_DEVICE_TREE_SIZE, &tree_address, 0xffffffff) != Status::SUCCESS) {
    log_message("\x01" "3ERROR: Unable to allocate memory for new device tree.\n");
    bs.free_pool(virtual_map);
    return Status::LOAD_ERROR;
  }
  void *tree = pointer_to(tree_address);

  if (!build_final_tree(tree, source_tree, source_size, initrd_address, initrd_size, command_line)) {
    log_message("\x01" "3ERROR: Unable to construct new device tree.\n");
    free_pages_sized(NEW_DEVICE_TREE_SIZE, tree_address);
    bs.free_pool(virtual_map);
    return Status::LOAD_ERROR;
  }

  uint32_t count = 0;
  exit_boot_context context{virtual_map, &count, tree, virtual_map_capacity};
  if (leave_boot_services(image_handle, request, &context, exit_boot_callback, exit_called) != Status::SUCCESS) {
    // After an ExitBootServices call the console may be gone with the rest.
    if (!*exit_called) log_message("\x01" "3ERROR: Exit boot services failed.\n");
    free_pages_sized(NEW_DEVICE_TREE_SIZE, tree_address);
    bs.free_pool(virtual_map);
    return Status::LOAD_ERROR;
  }

  // Boot services are gone: only the runtime service is called from here.
  if (!no_vamap)
    set_virtual_address_map(virtual_map, count, final_map, map_size, descriptor_size, descriptor_version);
  *new_tree = tree_address;
  return Status::SUCCESS;
}

void *get_firmware_device_tree(uint32_t *size) {
  void *tree = find_config_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    log_message("\x01" "3ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}

}  // namespace stub
