/*
 * Serves pool memory from a map keyed by block address, in which each entry owns its host
 * allocation. allocate adds an entry and free erases it, which releases the memory; block and
 * addresses only look at the entries still live.
 */
#include "tests/firmware/pool.h"

#include <algorithm>
#include <new>

namespace test_firmware {

bool Pool::valid_pool_type(efi::MemoryType type) {
  const auto value = static_cast<uint32_t>(type);
  // Persistent and unaccepted memory are never pool; the types past the last
  // defined one are invalid up to the OEM range.
  if (type == efi::MemoryType::PERSISTENT || type == efi::MemoryType::UNACCEPTED) return false;
  // MAX itself is refused, while OEM_FIRST is the first value accepted again.
  return value < static_cast<uint32_t>(efi::MemoryType::MAX) ||
         value >= static_cast<uint32_t>(efi::MemoryType::OEM_FIRST);
}

efi::Status Pool::allocate(efi::MemoryType type, efi::Uintn size, void **buffer) {
  if (buffer == nullptr || !valid_pool_type(type)) return efi::Status::INVALID_PARAMETER;
  // A zero-byte block still needs an address of its own.
  std::unique_ptr<std::byte[]> storage(new (std::nothrow) std::byte[size == 0 ? 1 : size]);
  if (!storage) return efi::Status::OUT_OF_RESOURCES;
  // Fills the size asked for, so the single byte behind a zero-byte block stays unfilled.
  std::fill_n(storage.get(), size, FILL);
  // Taken before the move below, which leaves storage empty.
  void *address = storage.get();
  blocks_.emplace(address, Entry{{type, size}, next_serial_++, std::move(storage)});
  *buffer = address;
  return efi::Status::SUCCESS;
}

efi::Status Pool::free(void *buffer) {
  auto found = blocks_.find(buffer);
  // A null pointer, an address inside a block and a second free all end here, since only the start
  // address of a live block is a key.
  if (found == blocks_.end()) {
    ++refused_frees_;
    return efi::Status::INVALID_PARAMETER;
  }
  blocks_.erase(found);
  return efi::Status::SUCCESS;
}

std::optional<Pool::Block> Pool::block(const void *address) const {
  auto found = blocks_.find(address);
  if (found == blocks_.end()) return std::nullopt;
  return found->second.block;
}

std::vector<const void *> Pool::addresses() const {
  std::vector<std::pair<uint64_t, const void *>> ordered;
  // The map iterates by address, so sorting on the serial restores allocation order.
  for (const auto &[address, entry] : blocks_) ordered.emplace_back(entry.serial, address);
  std::sort(ordered.begin(), ordered.end());
  std::vector<const void *> result;
  for (const auto &[serial, address] : ordered) result.push_back(address);
  return result;
}

}  // namespace test_firmware
