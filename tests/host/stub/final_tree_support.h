// The fixture of the final device tree's tests: a memory map, the exit
// services and the configuration tables of the test firmware in place, and
// the call of finalize_device_tree_and_exit with what it left behind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stub/device_tree.h"
#include "stub/efi.h"
#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/exit_services.h"
#include "tests/host/stub/device_tree_support.h"
#include "tests/host/stub/memory_test_support.h"

namespace stub_test {

class FinalTreeTest : public MemoryTest {
 protected:
  static constexpr uint32_t UNTOUCHED = 0xdeadbeef;

  FinalTreeTest() : exits(std::make_unique<test_firmware::ExitServices>(firmware)), tables(firmware) {}

  // A firmware whose boot services were never left, with a fresh AAVMF map,
  // for the next case of a table.
  void fresh_boot() {
    exits.reset();
    seed(test_firmware::aavmf_virt_map());
    exits = std::make_unique<test_firmware::ExitServices>(firmware);
    firmware.con_out().calls.clear();
  }

  struct Result {
    efi::Status status;
    uint32_t tree = UNTOUCHED;
  };

  Result finalize(const void *source = nullptr, uint32_t source_size = 0, const char *command_line = nullptr,
                  uint64_t initrd_address = 0, uint64_t initrd_size = 0) {
    Result r;
    r.status = stub::finalize_device_tree_and_exit(firmware.image_handle(), &r.tree, initrd_address, initrd_size,
                                                   command_line, source, source_size);
    return r;
  }

  static void *tree_at(uint32_t address) { return at(address); }

  // The final map the tree records.
  struct FinalMap {
    efi::MemoryDescriptor *map;
    uint32_t size;
    uint32_t descriptor_size;
    uint32_t version;
    std::vector<efi::MemoryDescriptor *> descriptors() const {
      std::vector<efi::MemoryDescriptor *> result;
      for (uint32_t offset = 0; offset < size; offset += descriptor_size)
        result.push_back(reinterpret_cast<efi::MemoryDescriptor *>(reinterpret_cast<uint8_t *>(map) + offset));
      return result;
    }
  };
  static FinalMap final_map(const void *tree) {
    return {reinterpret_cast<efi::MemoryDescriptor *>(
                static_cast<uintptr_t>(*property_u64(tree, "/chosen", "tovix,uefi-mmap-start"))),
            *property_u32(tree, "/chosen", "tovix,uefi-mmap-size"),
            *property_u32(tree, "/chosen", "tovix,uefi-mmap-desc-size"),
            *property_u32(tree, "/chosen", "tovix,uefi-mmap-desc-ver")};
  }

  // Firmware calls from the successful ExitBootServices on, that one
  // excluded.
  std::vector<test_firmware::Service> calls_after_exit() {
    const auto &log = firmware.calls().log();
    return {log.begin() + static_cast<long>(exits->exit_position()) + 1, log.end()};
  }

  std::unique_ptr<test_firmware::ExitServices> exits;
  test_firmware::ConfigurationTables tables;
};

}  // namespace stub_test
