// The random seed table and random bytes for the stub.
#include "stub/random_seed.h"

#include "lib/string.h"
#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/memory_services.h"

namespace stub {
namespace {

using efi::Status;

Status locate_rng(efi::RngProtocol **rng) {
  void *interface = nullptr;
  const Status status = boot_services().locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  if (status != Status::SUCCESS) return status;
  *rng = static_cast<efi::RngProtocol *>(interface);
  return Status::SUCCESS;
}

void retaining_warning(const random_seed_record *previous) {
  if (previous != nullptr) log_message("\x01" "4WARNING: Retaining bootloader-supplied seed only");
}

}  // namespace

Status rng_get_bytes(uint32_t size, void *buffer) {
  efi::RngProtocol *rng = nullptr;
  const Status status = locate_rng(&rng);
  if (status != Status::SUCCESS) return status;
  return rng->get_rng(rng, nullptr, size, static_cast<uint8_t *>(buffer));
}

Status install_random_seed_table() {
  efi::RngProtocol *rng = nullptr;
  Status status = locate_rng(&rng);
  if (status != Status::SUCCESS) return status;

  auto *previous = static_cast<random_seed_record *>(find_config_table(TOVIX_EFI_RNG_SEED_GUID));
  const uint32_t carried = previous != nullptr && previous->size <= RANDOM_SEED_CARRY_LIMIT ? previous->size : 0;
  const uint32_t record_size = sizeof(random_seed_record) + RANDOM_SEED_FRESH_BYTES + carried;

  void *block = nullptr;
  status = boot_services().allocate_pool(efi::MemoryType::ACPI_RECLAIM, record_size, &block);
  if (status != Status::SUCCESS) {
    log_message("\x01" "4WARNING: Failed to allocate memory for RNG seed.\n");
    retaining_warning(previous);
    return status;
  }
  auto *record = static_cast<random_seed_record *>(block);

  status = rng->get_rng(rng, &EFI_RNG_ALGORITHM_RAW, RANDOM_SEED_FRESH_BYTES, record->seed());
  if (status == Status::UNSUPPORTED) status = rng->get_rng(rng, nullptr, RANDOM_SEED_FRESH_BYTES, record->seed());
  if (status == Status::SUCCESS) {
    record->size = RANDOM_SEED_FRESH_BYTES + carried;
    if (carried > 0) memcpy(record->seed() + RANDOM_SEED_FRESH_BYTES, previous->seed(), carried);
    status = boot_services().install_configuration_table(&TOVIX_EFI_RNG_SEED_GUID, record);
  }
  if (status != Status::SUCCESS) {
    // The record may already hold the earlier seed: no copy outlives it.
    memset(record, 0, record_size);
    boot_services().free_pool(record);
    log_message("\x01" "4WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    retaining_warning(previous);
    return status;
  }

  if (carried > 0) {
    memset(previous->seed(), 0, carried);
    boot_services().free_pool(previous);
  }
  return Status::SUCCESS;
}

}  // namespace stub
