// The screen-information table and the choice of graphics output and mode.
#include "stub/graphics_output.h"

#include "lib/string.h"
#include "stub/console.h"
#include "stub/globals.h"

namespace stub {
namespace {

using efi::GraphicsPixelFormat;
using efi::Status;
using Output = efi::GraphicsOutputProtocol;
using ModeInformation = efi::GraphicsOutputModeInformation;

// Modes in a format beyond the bit mask (PixelBltOnly and unknown ones)
// have no frame buffer the kernel could draw into.
bool usable(GraphicsPixelFormat format) { return format <= GraphicsPixelFormat::BIT_MASK; }

uint32_t lowest_bit(uint32_t nonzero) { return static_cast<uint32_t>(__builtin_ctz(nonzero)); }
uint32_t bit_span(uint32_t nonzero) { return 31 - static_cast<uint32_t>(__builtin_clz(nonzero)) - lowest_bit(nonzero) + 1; }

uint32_t mode_depth(const ModeInformation &info) { return pixel_bit_depth(info.pixel_format, info.pixel_information); }

// One mode's information from QueryMode, handed back to the pool when it
// goes out of scope.
class queried_mode {
 public:
  queried_mode(Output *output, uint32_t number) {
    efi::Uintn size = 0;
    status_ = output->query_mode(output, number, &size, &info_);
  }
  ~queried_mode() {
    if (status_ == Status::SUCCESS) boot_services().free_pool(info_);
  }
  queried_mode(const queried_mode &) = delete;
  queried_mode &operator=(const queried_mode &) = delete;

  bool read() const { return status_ == Status::SUCCESS; }
  bool usable_mode() const { return read() && usable(info_->pixel_format); }
  const ModeInformation &info() const { return *info_; }

 private:
  Status status_;
  ModeInformation *info_ = nullptr;
};

// The first usable output whose handle is a console output, else the first
// usable output, else null.
Output *choose_output(const efi::Guid *protocol, const efi::Handle *handles, efi::Uintn count) {
  Output *first = nullptr;
  for (efi::Uintn i = 0; i < count; ++i) {
    void *interface = nullptr;
    if (efi::is_error(boot_services().handle_protocol(handles[i], protocol, &interface))) continue;
    auto *output = static_cast<Output *>(interface);
    if (!usable(output->mode->info->pixel_format)) continue;
    void *marker = nullptr;
    if (!efi::is_error(boot_services().handle_protocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &marker)))
      return output;
    if (first == nullptr) first = output;
  }
  return first;
}

uint32_t requested_mode_number(Output *output, uint32_t current) {
  const uint32_t number = graphics_option.mode;
  if (number == current) return current;
  if (number >= output->mode->max_mode) {
    log_message("\x01" "3ERROR: Requested mode is invalid\n");
    return current;
  }
  const queried_mode mode(output, number);
  if (!mode.read()) {
    log_message("\x01" "3ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!usable(mode.info().pixel_format)) {
    log_message("\x01" "3ERROR: Invalid PixelFormat\n");
    return current;
  }
  return number;
}

bool matches_requested_resolution(const ModeInformation &info) {
  const graphics_option_record &wanted = graphics_option;
  return info.horizontal_resolution == wanted.width && info.vertical_resolution == wanted.height &&
         (wanted.pixel_format < 0 || wanted.pixel_format == static_cast<int32_t>(info.pixel_format)) &&
         (wanted.depth == 0 || wanted.depth == mode_depth(info));
}

uint32_t requested_resolution_mode(Output *output, uint32_t current) {
  if (matches_requested_resolution(*output->mode->info)) return current;
  for (uint32_t number = 0; number < output->mode->max_mode; ++number) {
    if (number == current) continue;
    const queried_mode mode(output, number);
    if (mode.usable_mode() && matches_requested_resolution(mode.info())) return number;
  }
  log_message("\x01" "3ERROR: Couldn't find requested mode\n");
  return current;
}

// The largest area, then the greatest depth; the current mode, then the
// lowest number, on a tie.
uint32_t largest_mode(Output *output, uint32_t current) {
  const ModeInformation &now = *output->mode->info;
  uint32_t best = current;
  uint32_t best_area = now.horizontal_resolution * now.vertical_resolution;
  uint32_t best_depth = mode_depth(now);
  for (uint32_t number = 0; number < output->mode->max_mode; ++number) {
    if (number == current) continue;
    const queried_mode mode(output, number);
    if (!mode.usable_mode()) continue;
    const uint32_t area = mode.info().horizontal_resolution * mode.info().vertical_resolution;
    const uint32_t depth = mode_depth(mode.info());
    if (area > best_area || (area == best_area && depth > best_depth)) {
      best = number;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

const char *format_text(GraphicsPixelFormat format) {
  switch (format) {
    case GraphicsPixelFormat::RED_GREEN_BLUE_RESERVED_8BIT_PER_COLOR: return "rgb";
    case GraphicsPixelFormat::BLUE_GREEN_RED_RESERVED_8BIT_PER_COLOR: return "bgr";
    case GraphicsPixelFormat::BIT_MASK: return "";
    case GraphicsPixelFormat::BLT_ONLY: return "blt";
    default: return "xxx";
  }
}

void list_modes(Output *output, uint32_t current) {
  const uint32_t count = output->mode->max_mode;
  log_message("Available graphics modes are 0-%u\n", count - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t number = 0; number < count; ++number) {
    const queried_mode mode(output, number);
    if (!mode.read()) continue;
    const ModeInformation &info = mode.info();
    // Only a bit-mask mode prints its depth: "%.0hhu" prints nothing for 0.
    const uint32_t depth = info.pixel_format == GraphicsPixelFormat::BIT_MASK ? mode_depth(info) : 0;
    log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
                usable(info.pixel_format) ? ' ' : '-', info.horizontal_resolution, info.vertical_resolution,
                format_text(info.pixel_format), depth);
  }
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  efi::InputKey key{};
  const Status status = wait_for_key_or_timeout(MODE_LIST_WAIT_MICROSECONDS, key);
  if (status != Status::SUCCESS && status != Status::TIMEOUT) {
    log_message("\x01" "3ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services().stall(MODE_LIST_WAIT_MICROSECONDS);
  }
}

uint32_t target_mode(Output *output) {
  const uint32_t current = output->mode->mode;
  switch (graphics_option.kind) {
    case GRAPHICS_OPTION_MODE: return requested_mode_number(output, current);
    case GRAPHICS_OPTION_RESOLUTION: return requested_resolution_mode(output, current);
    case GRAPHICS_OPTION_AUTO: return largest_mode(output, current);
    case GRAPHICS_OPTION_LIST: list_modes(output, current); return current;
    default: return current;
  }
}

// Bit positions of red, green, blue and reserved in the two 8-bit formats.
struct byte_layout {
  uint8_t red, green, blue, reserved;
};
constexpr byte_layout RGB_LAYOUT{0, 8, 16, 24};
constexpr byte_layout BGR_LAYOUT{16, 8, 0, 24};

void describe_colours(screen_record &record, const ModeInformation &info) {
  if (info.pixel_format == GraphicsPixelFormat::BIT_MASK) {
    const efi::PixelBitmask &masks = info.pixel_information;
    mask_position_and_size(masks.red_mask, record.red_position, record.red_size);
    mask_position_and_size(masks.green_mask, record.green_position, record.green_size);
    mask_position_and_size(masks.blue_mask, record.blue_position, record.blue_size);
    mask_position_and_size(masks.reserved_mask, record.reserved_position, record.reserved_size);
    record.depth = record.red_size + record.green_size + record.blue_size + record.reserved_size;
    record.line_length = static_cast<uint16_t>((info.pixels_per_scan_line * record.depth) / 8);
    return;
  }
  const byte_layout &layout =
      info.pixel_format == GraphicsPixelFormat::RED_GREEN_BLUE_RESERVED_8BIT_PER_COLOR ? RGB_LAYOUT : BGR_LAYOUT;
  record.red_size = record.green_size = record.blue_size = record.reserved_size = 8;
  record.red_position = layout.red;
  record.green_position = layout.green;
  record.blue_position = layout.blue;
  record.reserved_position = layout.reserved;
  record.depth = 32;
  record.line_length = static_cast<uint16_t>(info.pixels_per_scan_line * 4);
}

void fill_record(screen_record &record, const efi::GraphicsOutputProtocolMode &mode) {
  const ModeInformation &info = *mode.info;
  record.display_type = SCREEN_DISPLAY_FIRMWARE_FRAME_BUFFER;
  record.width = static_cast<uint16_t>(info.horizontal_resolution);
  record.height = static_cast<uint16_t>(info.vertical_resolution);
  describe_colours(record, info);
  const uint64_t base = efi::address_value(mode.frame_buffer_base);
  record.base = static_cast<uint32_t>(base);
  record.base_high = static_cast<uint32_t>(base >> 32);
  record.capabilities = SCREEN_CAPABILITY_SKIP_QUIRKS | (record.base_high != 0 ? SCREEN_CAPABILITY_64BIT_BASE : 0);
  // From the stored 16-bit values: the firmware's own size is not read.
  record.framebuffer_size = uint32_t{record.line_length} * record.height;
  record.pages = 1;
}

}  // namespace

uint32_t pixel_bit_depth(GraphicsPixelFormat format, efi::PixelBitmask masks) {
  if (format != GraphicsPixelFormat::BIT_MASK) return 32;
  const uint32_t all = masks.red_mask | masks.green_mask | masks.blue_mask | masks.reserved_mask;
  return all == 0 ? 0 : bit_span(all);
}

void mask_position_and_size(uint32_t mask, uint8_t &position, uint8_t &size) {
  position = mask == 0 ? 0 : static_cast<uint8_t>(lowest_bit(mask));
  size = mask == 0 ? 0 : static_cast<uint8_t>(bit_span(mask));
}

screen_record *create_screen_table() {
  void *block = nullptr;
  if (efi::is_error(boot_services().allocate_pool(efi::MemoryType::RUNTIME_SERVICES_DATA, sizeof(screen_record),
                                                  &block)))
    return nullptr;
  memset(block, 0, sizeof(screen_record));
  if (efi::is_error(boot_services().install_configuration_table(&TOVIX_EFI_SCREEN_RECORD_GUID, block))) {
    boot_services().free_pool(block);
    return nullptr;
  }
  return static_cast<screen_record *>(block);
}

void drop_screen_table(screen_record *record) {
  if (record == nullptr) return;
  boot_services().install_configuration_table(&TOVIX_EFI_SCREEN_RECORD_GUID, nullptr);
  boot_services().free_pool(record);
}

Status setup_graphics_output(screen_record *record, const efi::Guid *protocol, efi::Uintn buffer_size) {
  void *buffer = nullptr;
  Status status = boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, buffer_size, &buffer);
  if (efi::is_error(status)) return status;
  auto *handles = static_cast<efi::Handle *>(buffer);
  status = boot_services().locate_handle(efi::LocateSearchType::BY_PROTOCOL, protocol, nullptr, &buffer_size, handles);
  Output *output = efi::is_error(status) ? nullptr : choose_output(protocol, handles, buffer_size / sizeof(efi::Handle));
  if (output == nullptr) {
    boot_services().free_pool(buffer);
    return efi::is_error(status) ? status : Status::NOT_FOUND;
  }

  const uint32_t target = target_mode(output);
  if (target != output->mode->mode && efi::is_error(output->set_mode(output, target)))
    log_message("\x01" "3ERROR: Failed to set requested mode\n");
  fill_record(*record, *output->mode);
  boot_services().free_pool(buffer);
  return Status::SUCCESS;
}

Status wait_for_key_or_timeout(uint32_t microseconds, efi::InputKey &key) {
  efi::SimpleTextInputProtocol *input = system_table->con_in;
  if (input == nullptr) return Status::UNSUPPORTED;
  efi::Event timer = nullptr;
  Status status = boot_services().create_event(efi::EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (efi::is_error(status)) return status;
  // The trigger time counts 100-nanosecond units.
  status = boot_services().set_timer(timer, efi::TimerDelay::RELATIVE, uint64_t{microseconds} * 10);
  if (!efi::is_error(status)) {
    efi::Event events[2] = {input->wait_for_key, timer};
    efi::Uintn index = 0;
    status = boot_services().wait_for_event(2, events, &index);
    if (!efi::is_error(status)) status = index != 0 ? Status::TIMEOUT : input->read_key_stroke(input, &key);
  }
  boot_services().close_event(timer);
  return status;
}

}  // namespace stub
