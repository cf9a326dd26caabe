// Fuzzes the walks over the firmware's final memory map: the exit callback,
// which copies the runtime descriptors into the virtual map and writes the
// map's place into "/chosen", and the hand-over of the virtual map, whose
// refusal clears the runtime descriptors' virtual addresses. The input gives
// the descriptor bytes, the map size, the descriptor size (0, below the
// record's, or any multiple of 8), the room of the virtual map, the option flags and
// whether the tree has its "/chosen" placeholders.
//
// The map is a heap block of exactly the map size and the virtual map one
// of exactly its room, so any access beyond either is caught.
#include <libfdt.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stub/efi.h"
#include "stub/exit_boot_services.h"
#include "stub/globals.h"
#include "stub/virtual_map.h"
#include "tests/firmware/test_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/stub/data_section.h"

namespace {

constexpr uint32_t RECORD = sizeof(efi::MemoryDescriptor);
constexpr uint32_t TREE_SIZE = 4096;

struct Handover {
  bool called = false;
  efi::Status answer = efi::Status::SUCCESS;
  efi::Uintn size = 0, descriptor_size = 0;
  uint32_t version = 0;
  const efi::MemoryDescriptor *map = nullptr;
};
Handover handover;

efi::Status set_virtual_address_map(efi::Uintn size, efi::Uintn descriptor_size, uint32_t version,
                                    efi::MemoryDescriptor *map) {
  handover.called = true;
  handover.size = size;
  handover.descriptor_size = descriptor_size;
  handover.version = version;
  handover.map = map;
  return handover.answer;
}

// Descriptor sizes are multiples of 8, so that every descriptor lies at the
// alignment of its 64-bit fields, as the firmware's array does.
uint32_t descriptor_size_from(fuzz::Input &in) {
  const uint8_t choice = in.byte();
  switch (choice % 8) {
    case 0: return 0;
    case 1: return (in.byte() % (RECORD / 8)) * 8;  // too small to walk
    case 2: return in.u16() & ~7u;
    default: return RECORD + (choice >> 3) % 5 * 8;  // 40 to 72, as firmware reports
  }
}

// The tree the final tree starts as: "/chosen" with the four placeholders,
// or, rarely, without "/chosen" or with a placeholder missing.
void make_tree(void *tree, uint8_t shape) {
  fdt_create_empty_tree(tree, TREE_SIZE);
  if (shape % 16 == 0) return;
  const int chosen = fdt_add_subnode(tree, 0, "chosen");
  const uint64_t all_ones64 = ~uint64_t{0};
  const uint32_t all_ones32 = ~uint32_t{0};
  fdt_setprop(tree, chosen, stub::MMAP_START_PROPERTY, &all_ones64, sizeof all_ones64);
  fdt_setprop(tree, chosen, stub::MMAP_SIZE_PROPERTY, &all_ones32, sizeof all_ones32);
  fdt_setprop(tree, chosen, stub::MMAP_DESC_SIZE_PROPERTY, &all_ones32, sizeof all_ones32);
  if (shape % 16 != 1) fdt_setprop(tree, chosen, stub::MMAP_DESC_VER_PROPERTY, &all_ones32, sizeof all_ones32);
}

// Byte ranges compared; empty ones (whose data may be null) are equal.
bool same(const uint8_t *a, const uint8_t *b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

uint64_t chosen_u64(const void *tree, const char *name) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  int length = 0;
  const auto *p = static_cast<const uint8_t *>(fdt_getprop(tree, chosen, name, &length));
  uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = value << 8 | p[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint32_t descriptor_size = descriptor_size_from(in);
  const uint32_t capacity = in.u16() % 2048;
  const uint8_t tree_shape = in.byte();
  const uint32_t version = in.byte() % 3;
  const uint32_t map_size = in.u16() % 4096;
  const bool new_base = (flags & 4) != 0;
  const uint64_t base = in.u64();

  // The descriptors: the rest of the input, repeated to the map size.
  std::vector<uint8_t> rest;
  while (!in.empty()) rest.push_back(in.byte());
  std::unique_ptr<uint8_t[]> map(new uint8_t[map_size == 0 ? 1 : map_size]);
  for (uint32_t i = 0; i < map_size; ++i) map[i] = rest.empty() ? 0 : rest[i % rest.size()];
  const std::vector<uint8_t> original(map.get(), map.get() + map_size);
  std::unique_ptr<uint8_t[]> virtual_map(new uint8_t[capacity == 0 ? 1 : capacity]);

  stub_test::reset_data_section();
  no_vamap = flags & 1;
  identity_virtual_map = (flags >> 1) & 1;
  if (new_base) runtime_virtual_base = base;
  const uint64_t first_base = runtime_virtual_base;
  test_firmware::TestFirmware firmware;
  system_table = firmware.system_table();
  firmware.runtime_services()->set_virtual_address_map = set_virtual_address_map;

  alignas(8) uint8_t tree[TREE_SIZE];
  make_tree(tree, tree_shape);

  auto *descriptors = reinterpret_cast<efi::MemoryDescriptor *>(map.get());
  uint32_t request_map_size = map_size, request_descriptor_size = descriptor_size, request_version = version;
  uint32_t key = 0, buffer_size = map_size;
  const stub::memory_map_request request{&descriptors,     &request_map_size, &request_descriptor_size,
                                         &request_version, &key,             &buffer_size};
  uint32_t count = 0xdeadbeef;
  stub::exit_boot_context context{reinterpret_cast<efi::MemoryDescriptor *>(virtual_map.get()), &count, tree,
                                  capacity};
  const efi::Status status = stub::exit_boot_callback(request, &context);

  // What the walk must find, counted independently of the stub.
  const bool walkable = descriptor_size >= RECORD;
  const uint32_t descriptors_in_map = walkable ? map_size / descriptor_size : 0;
  std::vector<uint32_t> runtime;
  for (uint32_t i = 0; i < descriptors_in_map; ++i) {
    efi::MemoryDescriptor d;
    std::memcpy(&d, original.data() + uint64_t{i} * descriptor_size, RECORD);
    if ((d.attribute & efi::MEMORY_RUNTIME) != 0) runtime.push_back(i);
  }
  const bool fits = no_vamap || uint64_t{runtime.size()} * descriptor_size <= capacity;

  if (!fits) {
    FUZZ_CHECK(status == efi::Status::BUFFER_TOO_SMALL);
    FUZZ_CHECK(same(map.get(), original.data(), map_size));
    system_table = nullptr;
    return 0;
  }
  const bool placeholders = tree_shape % 16 > 1;
  FUZZ_CHECK(status == (placeholders ? efi::Status::SUCCESS : efi::Status::LOAD_ERROR));
  FUZZ_CHECK(count == (no_vamap ? 0 : runtime.size()));

  // Only runtime descriptors change, and only their virtual address; each
  // copy is the whole descriptor as it then stands in the map.
  uint64_t next_base = first_base;
  for (uint32_t i = 0, copied = 0; i < descriptors_in_map; ++i) {
    const uint8_t *now = map.get() + uint64_t{i} * descriptor_size;
    const uint8_t *before = original.data() + uint64_t{i} * descriptor_size;
    efi::MemoryDescriptor d;
    std::memcpy(&d, now, RECORD);
    const bool is_runtime = (d.attribute & efi::MEMORY_RUNTIME) != 0;
    const size_t virtual_at = offsetof(efi::MemoryDescriptor, virtual_start);
    FUZZ_CHECK(same(now, before, virtual_at));
    FUZZ_CHECK(same(now + virtual_at + 8, before + virtual_at + 8, descriptor_size - virtual_at - 8));
    if (!is_runtime) {
      FUZZ_CHECK(same(now + virtual_at, before + virtual_at, 8));
      continue;
    }
    const uint64_t physical = efi::address_value(d.physical_start);
    const uint64_t virt = efi::address_value(d.virtual_start);
    if (no_vamap || identity_virtual_map) {
      FUZZ_CHECK(virt == physical);
    } else {
      FUZZ_CHECK((virt & 0xffff) == (physical & 0xffff));
      // The same place within 64 KiB, less than a 2 MiB step and that
      // offset above the running base (in the modular arithmetic of the
      // addresses, where an absurd map makes the base wrap).
      FUZZ_CHECK(virt - next_base < stub::VIRTUAL_MAP_LARGE_STEP + stub::VIRTUAL_MAP_SMALL_STEP);
      next_base = virt + d.number_of_pages * efi::PAGE_SIZE;
    }
    if (!no_vamap) {
      FUZZ_CHECK(same(virtual_map.get() + uint64_t{copied} * descriptor_size, now, descriptor_size));
      ++copied;
    }
  }

  // Nothing past the last whole descriptor is touched.
  const uint32_t walked_bytes = descriptors_in_map * descriptor_size;
  FUZZ_CHECK(same(map.get() + walked_bytes, original.data() + walked_bytes, map_size - walked_bytes));

  if (placeholders) {
    FUZZ_CHECK(chosen_u64(tree, stub::MMAP_START_PROPERTY) == reinterpret_cast<uintptr_t>(map.get()));
    FUZZ_CHECK(chosen_u64(tree, stub::MMAP_SIZE_PROPERTY) == map_size);
    FUZZ_CHECK(chosen_u64(tree, stub::MMAP_DESC_SIZE_PROPERTY) == descriptor_size);
    FUZZ_CHECK(chosen_u64(tree, stub::MMAP_DESC_VER_PROPERTY) == version);

    // The hand-over; a refusal leaves every runtime descriptor of the final
    // map with virtual address 0.
    handover = {};
    handover.answer = (flags & 8) != 0 ? efi::Status::UNSUPPORTED : efi::Status::SUCCESS;
    const std::vector<uint8_t> walked(map.get(), map.get() + map_size);
    stub::set_virtual_address_map(context.virtual_map, count, descriptors, map_size, descriptor_size, version);
    FUZZ_CHECK(handover.called);
    FUZZ_CHECK(handover.size == uint64_t{count} * descriptor_size);
    FUZZ_CHECK(handover.descriptor_size == descriptor_size && handover.version == version);
    FUZZ_CHECK(handover.map == context.virtual_map);
    for (uint32_t i = 0; i < descriptors_in_map; ++i) {
      uint8_t *now = map.get() + uint64_t{i} * descriptor_size;
      efi::MemoryDescriptor d;
      std::memcpy(&d, now, RECORD);
      const bool cleared = handover.answer != efi::Status::SUCCESS && (d.attribute & efi::MEMORY_RUNTIME) != 0;
      if (cleared) {
        FUZZ_CHECK(efi::address_value(d.virtual_start) == 0);
        std::memcpy(now + offsetof(efi::MemoryDescriptor, virtual_start),
                    walked.data() + uint64_t{i} * descriptor_size + offsetof(efi::MemoryDescriptor, virtual_start), 8);
      }
    }
    FUZZ_CHECK(same(map.get(), walked.data(), map_size));
  }
  system_table = nullptr;
  return 0;
}
