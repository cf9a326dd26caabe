// Firmware memory services and configuration-table lookup.
#include "stub/memory_services.h"

#include "lib/string.h"
#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"

namespace stub {
namespace {

using efi::Status;

constexpr uint32_t INITIAL_DESCRIPTORS = 32;
// Spare descriptors a fetched map keeps, so that a retried exit from boot
// services can read a slightly grown map into the same buffer.
constexpr uint32_t SLACK_DESCRIPTORS = 8;
// How many reads of the map a fetch makes at most. A firmware needs two or
// three (each pool allocation may add a descriptor); one that keeps asking
// for more, or whose successful answers never leave the room to spare,
// would otherwise make the fetch allocate forever.
constexpr uint32_t MAX_READS = 5;
constexpr uint32_t DESCRIPTOR_RECORD_SIZE = sizeof(efi::MemoryDescriptor);
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;


// GetMemoryMap into a buffer of *request.map_size bytes; the request's sizes
// then hold what the firmware reported.
Status read_map(const memory_map_request &request, void *buffer, efi::Uintn *key, uint32_t *version) {
  efi::Uintn map_size = *request.map_size;
  efi::Uintn descriptor_size = 0;
  *key = 0;
  const Status status = boot_services().get_memory_map(&map_size, static_cast<efi::MemoryDescriptor *>(buffer), key,
                                                       &descriptor_size, version);
  *request.map_size = static_cast<uint32_t>(map_size);
  *request.descriptor_size = static_cast<uint32_t>(descriptor_size);
  return status;
}

// Whether an answer other than BUFFER_TOO_SMALL ends the fetch: a failure
// that did not even report a descriptor size, or a map with enough room to
// spare.
bool fetch_is_final(Status status, const memory_map_request &request) {
  const uint32_t descriptor_size = *request.descriptor_size;
  if (status != Status::SUCCESS && descriptor_size == 0) return true;
  // Descriptors smaller than the record cannot be walked (and a size of 0
  // cannot divide): such a map is refused below.
  if (status == Status::SUCCESS && descriptor_size < DESCRIPTOR_RECORD_SIZE) return true;
  const uint32_t spare = (*request.buffer_size - *request.map_size) / descriptor_size;
  return spare >= SLACK_DESCRIPTORS;
}

// The bytes for a map of map_size bytes and the spare descriptors, unless
// they do not fit 32 bits.
bool size_with_slack(uint32_t map_size, uint32_t descriptor_size, uint32_t *size) {
  return descriptor_size <= UINT32_MAX / SLACK_DESCRIPTORS &&
         !__builtin_add_overflow(map_size, SLACK_DESCRIPTORS * descriptor_size, size);
}

// Where an allocation of pages, aligned and not below lowest, starts in a
// free range, if it fits there below 4 GiB: the stub keeps 32-bit
// addresses, so memory at or above 4 GiB is of no use to it.
struct fit {
  bool fits;
  uint64_t start;
};

fit fit_in(const efi::MemoryDescriptor &descriptor, uint32_t pages, uint32_t alignment, uint32_t lowest) {
  if (descriptor.type != efi::MemoryType::CONVENTIONAL || descriptor.number_of_pages < pages) return {false, 0};
  const uint64_t range_start = efi::address_value(descriptor.physical_start);
  const uint64_t range_end = range_start + (descriptor.number_of_pages << efi::PAGE_SHIFT);
  const uint64_t usable_end = range_end < FOUR_GIB ? range_end : FOUR_GIB;

  uint64_t start = range_start > lowest ? range_start : lowest;
  start = align_up(start, alignment);
  const uint64_t end = start + (uint64_t{pages} << efi::PAGE_SHIFT);
  return {end <= usable_end, start};
}

}  // namespace

Status get_memory_map_with_slack(const memory_map_request &request) {
  *request.descriptor_size = DESCRIPTOR_RECORD_SIZE;
  *request.map_size = INITIAL_DESCRIPTORS * DESCRIPTOR_RECORD_SIZE;
  *request.buffer_size = *request.map_size;

  void *buffer = nullptr;
  efi::Uintn key;
  uint32_t version = 0;
  Status status;
  for (uint32_t reads = 1;; ++reads) {
    const Status allocated =
        boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, *request.map_size, &buffer);
    if (allocated != Status::SUCCESS) return allocated;
    status = read_map(request, buffer, &key, &version);
    if (status != Status::BUFFER_TOO_SMALL && fetch_is_final(status, request)) break;
    // Grow to what the firmware asked for plus the spare descriptors; a map
    // without room that cannot grow within 32 bits, or within the reads
    // left, is too large.
    uint32_t grown;
    if (reads == MAX_READS || !size_with_slack(*request.map_size, *request.descriptor_size, &grown)) {
      if (status == Status::SUCCESS) status = Status::BUFFER_TOO_SMALL;
      break;
    }
    boot_services().free_pool(buffer);
    *request.map_size = grown;
    *request.buffer_size = *request.map_size;
  }

  if (status == Status::SUCCESS && *request.descriptor_size < DESCRIPTOR_RECORD_SIZE)
    status = Status::UNSUPPORTED;
  if (status != Status::SUCCESS) {
    boot_services().free_pool(buffer);
    return status;
  }
  if (request.map_key != nullptr) *request.map_key = static_cast<uint32_t>(key);
  if (request.descriptor_version != nullptr) *request.descriptor_version = version;
  *request.map = static_cast<efi::MemoryDescriptor *>(buffer);
  return Status::SUCCESS;
}

Status allocate_pages_below(uint32_t size, uint32_t *address, uint32_t highest) {
  // The last byte of the highest page that lies wholly at or below highest.
  const uint32_t page_end = (highest + 1) & ~(efi::PAGE_SIZE - 1);
  // With highest below the first page boundary no page qualifies; the
  // subtraction below would wrap to a limit of 4 GiB - 1.
  if (page_end == 0 && highest != UINT32_MAX) return Status::NOT_FOUND;
  efi::PhysicalAddress memory = widen(page_end - 1);
  const Status status = boot_services().allocate_pages(efi::AllocateType::MAX_ADDRESS, efi::MemoryType::LOADER_DATA,
                                                       pages_for(size), &memory);
  if (status == Status::SUCCESS) *address = low_word(memory);
  return status;
}

void free_pages_sized(uint32_t size, uint32_t address) {
  if (size == 0) return;
  boot_services().free_pages(widen(address), pages_for(size));
}

Status allocate_lowest_fit(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t lowest) {
  efi::MemoryDescriptor *map;
  uint32_t map_size, descriptor_size, buffer_size;
  const Status fetched =
      get_memory_map_with_slack({&map, &map_size, &descriptor_size, nullptr, nullptr, &buffer_size});
  if (fetched != Status::SUCCESS) return fetched;

  const uint32_t pages = pages_for(size);
  if (alignment < efi::PAGE_SIZE) alignment = efi::PAGE_SIZE;

  Status status = Status::NOT_FOUND;
  for (uint32_t i = 0; i < map_size / descriptor_size; ++i) {
    const fit candidate = fit_in(*descriptor_at(map, i, descriptor_size), pages, alignment, lowest);
    if (!candidate.fits) continue;
    efi::PhysicalAddress memory = efi::physical_address(candidate.start);
    // The firmware may still refuse a range it lists as free; try the next.
    if (boot_services().allocate_pages(efi::AllocateType::ADDRESS, efi::MemoryType::LOADER_DATA, pages, &memory) ==
        Status::SUCCESS) {
      *address = low_word(memory);
      status = Status::SUCCESS;
      break;
    }
  }
  boot_services().free_pool(map);
  return status;
}

Status move_image(uint32_t *image_address, uint32_t image_size, uint32_t allocation_size, uint32_t preferred,
                  uint32_t alignment, uint32_t lowest) {
  if (image_address == nullptr || image_size == 0 || allocation_size == 0 || image_size > allocation_size)
    return Status::INVALID_PARAMETER;

  const uint32_t pages = pages_for(allocation_size);
  uint32_t new_address = preferred;
  // A block at preferred that reached past 4 GiB could not be addressed.
  const bool preferred_fits = uint64_t{preferred} + (uint64_t{pages} << efi::PAGE_SHIFT) <= FOUR_GIB;
  efi::PhysicalAddress memory = widen(preferred);
  if (!preferred_fits || boot_services().allocate_pages(efi::AllocateType::ADDRESS, efi::MemoryType::LOADER_DATA,
                                                        pages, &memory) != Status::SUCCESS) {
    const Status status = allocate_lowest_fit(allocation_size, alignment, &new_address, lowest);
    if (status != Status::SUCCESS) {
      log_message("\x01" "3ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }

  memcpy(pointer_to(new_address), pointer_to(*image_address), image_size);
  *image_address = new_address;
  return Status::SUCCESS;
}

void *find_config_table(efi::Guid guid) {
  const efi::ConfigurationTable *tables = system_table->configuration_table;
  for (efi::Uintn i = 0; i < system_table->number_of_table_entries; ++i)
    if (memcmp(&tables[i].vendor_guid, &guid, sizeof guid) == 0) return tables[i].vendor_table;
  return nullptr;
}

}  // namespace stub
