// Pool memory of the test firmware: AllocatePool and FreePool as the UEFI
// specification describes them. Every block is a separate host allocation of
// exactly the size asked for, so that an address sanitizer would see any
// access beyond it, and its contents start as a fill pattern, since pool
// memory is not zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "stub/efi_types.h"

namespace test_firmware {

class Pool {
 public:
  static constexpr std::byte FILL{0xa5};
  static constexpr size_t ALIGNMENT = 8;

  struct Block {
    efi::MemoryType type;
    size_t size;
  };

  efi::Status allocate(efi::MemoryType type, efi::Uintn size, void **buffer);
  efi::Status free(void *buffer);

  size_t live_blocks() const { return blocks_.size(); }
  // FreePool calls refused because the block was not (or no longer) live.
  uint32_t refused_frees() const { return refused_frees_; }
  std::optional<Block> block(const void *address) const;
  // Live blocks in the order they were allocated.
  std::vector<const void *> addresses() const;

  static bool valid_pool_type(efi::MemoryType type);

 private:
  struct Entry {
    Block block;
    uint64_t serial;
    std::unique_ptr<std::byte[]> storage;
  };

  std::map<const void *, Entry> blocks_;
  uint64_t next_serial_ = 0;
  uint32_t refused_frees_ = 0;
};

}  // namespace test_firmware
