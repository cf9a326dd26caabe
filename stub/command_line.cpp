// The kernel command line and the stub's options.
#include "stub/command_line.h"

#include "lib/string.h"
#include "stub/console.h"
#include "stub/format.h"
#include "stub/globals.h"
#include "stub/graphics_option.h"
#include "stub/tokens.h"

namespace stub {
namespace {

// The UTF-8 length of the command line in the count units, cut to at most
// COMMAND_LINE_MAX bytes at the last white space outside double quotes.
struct counted_line {
  uint32_t bytes;
  bool cut;
};

counted_line count_command_line(const char16_t *units, uint32_t count) {
  uint32_t bytes = 0;
  uint32_t cut = 0;
  bool in_quotes = false;

  for (uint32_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    if (unit < 0x80) {
      if (unit == 0 || unit == '\n') break;
      if (unit == '"')
        in_quotes = !in_quotes;
      else if (!in_quotes && is_white_space(static_cast<char>(unit)))
        cut = bytes;
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (is_high_surrogate(unit)) {
      if (i + 1 == count) break;  // half a pair at the very end is dropped
      if (is_low_surrogate(units[i + 1])) {
        bytes += 4;
        ++i;
      } else {
        bytes += 3;
      }
    } else {
      bytes += 3;
    }

    if (bytes > COMMAND_LINE_MAX) return {cut, true};
  }
  return {bytes, false};
}

// The bytes the formatter converts when given the counted bytes as the
// precision. It takes a lone high surrogate (as U+FFFD) only while a pair's
// four bytes would still fit, so one that ends the counted text (before a
// NUL, a line feed or the cut) is left out: the block is sized by this
// measure, so that its size is always the text's length + 1.
uint32_t converted_length(const char16_t *units, uint32_t counted) {
  return static_cast<uint32_t>(snprintf(nullptr, 0, "%.*ls", static_cast<int>(counted), units));
}

void apply_efi_words(const char *list) {
  no_chunk = static_cast<uint8_t>(option_list_has(list, "nochunk"));
  no_vamap = static_cast<uint8_t>(option_list_has(list, "novamap"));
  efi_reset_flag = 0;
  if (option_list_has(list, "disable_early_pci_dma")) disable_pci_dma = 1;
  if (option_list_has(list, "no_disable_early_pci_dma")) disable_pci_dma = 0;
  if (option_list_has(list, "debug")) log_threshold = 10;
}

// Applies one token; false when the token ends the stub's parsing.
bool apply_option(const char *name, const char *value) {
  if (strcmp(name, "--") == 0 && value == nullptr) return false;
  if (strcmp(name, "nokaslr") == 0) {
    no_kaslr = 1;
  } else if (strcmp(name, "quiet") == 0) {
    log_threshold = 4;
  } else if (strcmp(name, "noinitrd") == 0) {
    no_initrd = 1;
  } else if (strcmp(name, "efi") == 0 && value != nullptr) {
    apply_efi_words(value);
  } else if (strcmp(name, "video") == 0 && value != nullptr) {
    constexpr char prefix[] = "efifb:";
    constexpr uint32_t prefix_length = sizeof prefix - 1;
    if (strncmp(value, prefix, prefix_length) == 0) parse_graphics_options(value + prefix_length);
  }
  return true;
}

}  // namespace

char *build_command_line(const efi::LoadedImageProtocol *image, int32_t *size) {
  const auto *units = static_cast<const char16_t *>(image->load_options);
  uint32_t counted = 0, length = 0;
  if (units != nullptr && image->load_options_size >= 2) {
    const counted_line line = count_command_line(units, image->load_options_size / 2);
    counted = line.bytes;
    length = converted_length(units, counted);
    if (line.cut)
      log_message("\x01" "3ERROR: Command line is too long: truncated to %d bytes\n", static_cast<int>(length));
  }

  void *block = nullptr;
  const efi::Status status = boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, length + 1, &block);
  if (efi::is_error(status)) return nullptr;

  // The precision counts output bytes and never splits a character; with
  // the counted bytes as the precision the block receives the length
  // measured above, and a NUL.
  char *command_line = static_cast<char *>(block);
  snprintf(command_line, length + 1, "%.*ls", static_cast<int>(counted), units);
  *size = static_cast<int32_t>(length + 1);
  return command_line;
}

efi::Status parse_stub_options(const char *text) {
  if (text == nullptr) return efi::Status::SUCCESS;

  // Tokens are cut out of a private copy, so the caller's text stays whole.
  const uint32_t length = static_cast<uint32_t>(strnlen(text, COMMAND_LINE_MAX));
  void *block = nullptr;
  const efi::Status status = boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, length + 1, &block);
  if (efi::is_error(status)) return status;
  char *copy = static_cast<char *>(block);
  memcpy(copy, text, length);
  copy[length] = 0;

  for (char *cursor = skip_white_space(copy); *cursor != 0;) {
    char *name;
    char *value;
    cursor = split_next_arg(cursor, &name, &value);
    if (!apply_option(name, value)) break;
  }

  boot_services().free_pool(copy);
  return efi::Status::SUCCESS;
}

void adjust_load_options(const char16_t **, uint32_t *) {}

int efi_reset_flag_clear() { return efi_reset_flag == 0 ? 1 : 0; }

}  // namespace stub
