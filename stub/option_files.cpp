// Files named in the load options, from the image's own volume.
#include "stub/option_files.h"

#include "lib/string.h"
#include "stub/command_line.h"
#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/memory_services.h"

namespace stub {
namespace {

using efi::Status;

constexpr uint32_t NAME_UNITS_MAX = 255;  // before the NUL
constexpr uint32_t FILE_INFO_HEAD = 80;   // the information record before its name
constexpr uint32_t FILE_INFO_BUFFER = FILE_INFO_HEAD + (NAME_UNITS_MAX + 1) * 2;
static_assert(FILE_INFO_BUFFER == 592);
static_assert(offsetof(efi::FileInfo, file_name) == FILE_INFO_HEAD);

// The information record with room for the longest name; each file's name
// is built in that room before Open, and GetInfo overwrites it afterwards.
union file_info_buffer {
  efi::FileInfo info;
  uint8_t bytes[FILE_INFO_BUFFER];
};

// A unit of the load options, which the firmware need not have aligned.
char16_t unit_at(const uint8_t *units, uint32_t index) {
  return static_cast<char16_t>(units[2 * index] | (units[2 * index + 1] << 8));
}

bool ends_name(char16_t unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }
bool is_separator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// The block of everything loaded so far, and the volume it comes from.
struct loader_state {
  efi::FileProtocol *volume = nullptr;
  uint32_t block = 0;
  uint32_t total = 0;  // bytes held; the block's pages cover it

  // Closes what is open and gives back size bytes of the block.
  Status fail(Status status, efi::FileProtocol *file, uint32_t size) {
    if (file != nullptr) file->close(file);
    if (volume != nullptr) volume->close(volume);
    free_pages_sized(size, block);
    return status;
  }
};

// A block for new_total bytes: under the soft limit first when it is the
// lower, falling back to the hard limit only when memory ran out there.
Status allocate_block(uint32_t new_total, uint32_t *address, uint32_t soft_limit, uint32_t hard_limit) {
  if (soft_limit < hard_limit) {
    const Status status = allocate_pages_below(new_total, address, soft_limit);
    if (status != Status::OUT_OF_RESOURCES) return status;
  }
  return allocate_pages_below(new_total, address, hard_limit);
}

}  // namespace

Status load_option_files(efi::LoadedImageProtocol *image, const char16_t *option, int32_t option_size,
                         uint32_t soft_limit, uint32_t hard_limit, uint32_t *load_address, uint32_t *load_size) {
  if (load_address == nullptr || load_size == nullptr || image == nullptr || option == nullptr)
    return Status::INVALID_PARAMETER;
  // An option without a unit would match everywhere.
  if (option_size < 2) return Status::INVALID_PARAMETER;
  const uint32_t option_units = static_cast<uint32_t>(option_size) / 2;

  const char16_t *options = static_cast<const char16_t *>(image->load_options);
  uint32_t options_size = image->load_options_size;
  adjust_load_options(&options, &options_size);
  const uint8_t *cursor = reinterpret_cast<const uint8_t *>(options);
  uint32_t left = options != nullptr ? options_size / 2 : 0;

  efi::BootServices &bs = boot_services();
  alignas(8) file_info_buffer info;
  loader_state state;

  for (;;) {
    // The option, followed by at least one more unit.
    uint32_t position = 0;
    while (position + option_units < left && memcmp(cursor + 2 * position, option, option_size) != 0) ++position;
    if (position + option_units >= left) break;

    uint32_t i = position + option_units;
    while (i < left && is_separator(unit_at(cursor, i))) ++i;
    char16_t *name = info.info.file_name;
    uint32_t length = 0;
    for (uint32_t taken = 0; taken < NAME_UNITS_MAX && i < left; ++taken) {
      const char16_t unit = unit_at(cursor, i++);
      if (ends_name(unit)) break;
      name[length++] = unit == u'/' ? u'\\' : unit;
    }
    name[length] = 0;
    cursor += 2 * i;
    left -= i;

    if (state.volume == nullptr) {
      void *interface = nullptr;
      Status status = bs.handle_protocol(image->device_handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
      if (status != Status::SUCCESS) {
        log_message("\x01" "3ERROR: Failed to handle fs_proto\n");
        return status;
      }
      auto *file_system = static_cast<efi::SimpleFileSystemProtocol *>(interface);
      status = file_system->open_volume(file_system, &state.volume);
      if (status != Status::SUCCESS) {
        log_message("\x01" "3ERROR: Failed to open volume\n");
        return status;
      }
    }

    efi::FileProtocol *file = nullptr;
    Status status = state.volume->open(state.volume, &file, name, efi::FILE_MODE_READ, 0);
    if (status != Status::SUCCESS) {
      log_message("\x01" "3ERROR: Failed to open file: %ls\n", name);
      return state.fail(status, nullptr, state.total);
    }

    efi::Uintn info_size = FILE_INFO_BUFFER;
    status = file->get_info(file, &EFI_FILE_INFO_ID, &info_size, &info);
    if (status != Status::SUCCESS) {
      log_message("\x01" "3ERROR: Failed to get file info\n");
      return state.fail(status, file, state.total);
    }

    // A directory's Read gives its entries, not file data: naming one (an
    // empty name names the root) is a failed read.
    if ((info.info.attribute & efi::FILE_DIRECTORY) != 0) {
      log_message("\x01" "3ERROR: Failed to read file\n");
      return state.fail(Status::LOAD_ERROR, file, state.total);
    }

    // Sizes and addresses are 32-bit: a file or a total beyond them cannot
    // be held, which is what a failed allocation reports.
    const uint64_t file_size = info.info.file_size;
    const uint64_t wide_total = uint64_t{state.total} + file_size;
    if (wide_total > UINT32_MAX) {
      log_message("\x01" "3ERROR: Failed to allocate memory for files\n");
      return state.fail(Status::OUT_OF_RESOURCES, file, state.total);
    }
    const auto size = static_cast<uint32_t>(file_size);
    const auto new_total = static_cast<uint32_t>(wide_total);

    if (pages_for(new_total) > pages_for(state.total)) {
      uint32_t address = 0;
      status = allocate_block(new_total, &address, soft_limit, hard_limit);
      if (status != Status::SUCCESS) {
        log_message("\x01" "3ERROR: Failed to allocate memory for files\n");
        return state.fail(status, file, state.total);
      }
      if (state.total != 0) {
        memcpy(pointer_to(address), pointer_to(state.block), state.total);
        free_pages_sized(state.total, state.block);
      }
      state.block = address;
    }

    // Read may deliver fewer bytes than asked; one that delivers none (or
    // claims more than it had room for) before the size has arrived would
    // never end the loop, and counts as a failed read.
    uint8_t *destination = static_cast<uint8_t *>(pointer_to(state.block)) + state.total;
    uint32_t remaining = size;
    while (remaining != 0) {
      efi::Uintn count = remaining;
      status = file->read(file, &count, destination);
      if (status == Status::SUCCESS && (count == 0 || count > remaining)) status = Status::LOAD_ERROR;
      if (status != Status::SUCCESS) {
        log_message("\x01" "3ERROR: Failed to read file\n");
        return state.fail(status, file, new_total);
      }
      destination += count;
      remaining -= static_cast<uint32_t>(count);
    }
    file->close(file);
    state.total = new_total;
  }

  *load_address = state.total != 0 ? state.block : 0;
  *load_size = state.total;
  if (state.volume != nullptr) state.volume->close(state.volume);
  return Status::SUCCESS;
}

}  // namespace stub
