#include "tests/firmware/graphics_output.h"

#include "tests/firmware/protocols.h"
#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

namespace {

GraphicsOutput &owner_of(efi::GraphicsOutputProtocol *self) {
  return *reinterpret_cast<GraphicsOutput::Record *>(self)->owner;
}

efi::Status query_mode(efi::GraphicsOutputProtocol *self, uint32_t number, efi::Uintn *size,
                       efi::GraphicsOutputModeInformation **info) {
  if (auto injected = TestFirmware::current().calls().enter(Service::GRAPHICS_QUERY_MODE)) return *injected;
  if (self == nullptr) return efi::Status::INVALID_PARAMETER;
  return owner_of(self).query_mode(number, size, info);
}

efi::Status set_mode(efi::GraphicsOutputProtocol *self, uint32_t number) {
  if (auto injected = TestFirmware::current().calls().enter(Service::GRAPHICS_SET_MODE)) return *injected;
  if (self == nullptr) return efi::Status::INVALID_PARAMETER;
  return owner_of(self).set_mode(number);
}

// Bytes per pixel as the frame buffer stores them.
uint32_t bytes_per_pixel(const DisplayMode &mode) {
  if (mode.format != efi::GraphicsPixelFormat::BIT_MASK) return 4;
  const efi::PixelBitmask &m = mode.masks;
  const uint32_t all = m.red_mask | m.green_mask | m.blue_mask | m.reserved_mask;
  const uint32_t bits = all == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(all));
  return (bits + 7) / 8;
}

}  // namespace

GraphicsOutput::GraphicsOutput(TestFirmware &firmware, Protocols &protocols, std::vector<DisplayMode> modes,
                               uint32_t current, uint64_t frame_buffer_base, bool console_output)
    : firmware_(firmware), modes_(std::move(modes)), frame_buffer_base_(frame_buffer_base) {
  record_.protocol.query_mode = test_firmware::query_mode;
  record_.protocol.set_mode = test_firmware::set_mode;
  leave_unimplemented<Service::GRAPHICS_BLT>(record_.protocol.blt);
  record_.protocol.mode = &mode_;
  record_.owner = this;
  mode_.max_mode = static_cast<uint32_t>(modes_.size());
  mode_.info = &current_info_;
  mode_.size_of_info = sizeof(current_info_);
  enter_mode(current);

  const efi::Handle handle = protocols.add_handle();
  protocols.install(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &record_.protocol);
  // The marker's interface is nothing a caller may use.
  if (console_output) protocols.install(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

efi::GraphicsOutputModeInformation GraphicsOutput::information(uint32_t number) const {
  const DisplayMode &m = modes_[number];
  efi::GraphicsOutputModeInformation info{};
  info.version = 0;
  info.horizontal_resolution = m.width;
  info.vertical_resolution = m.height;
  info.pixel_format = m.format;
  info.pixel_information = m.masks;
  info.pixels_per_scan_line = m.pixels_per_scan_line != 0 ? m.pixels_per_scan_line : m.width;
  return info;
}

void GraphicsOutput::enter_mode(uint32_t number) {
  mode_.mode = number;
  if (number >= modes_.size()) return;  // a device that starts in no valid mode
  current_info_ = information(number);
  mode_.frame_buffer_base = efi::physical_address(frame_buffer_base_);
  mode_.frame_buffer_size = current_info_.pixels_per_scan_line * current_info_.vertical_resolution *
                            bytes_per_pixel(modes_[number]);
}

efi::Status GraphicsOutput::query_mode(uint32_t number, efi::Uintn *size, efi::GraphicsOutputModeInformation **info) {
  queried_.push_back(number);
  if (size == nullptr || info == nullptr || number >= modes_.size()) return efi::Status::INVALID_PARAMETER;
  if (auto fault = query_faults_.find(number); fault != query_faults_.end()) return fault->second;
  void *block = nullptr;
  if (efi::Status status = firmware_.pool().allocate(efi::MemoryType::BOOT_SERVICES_DATA, sizeof(**info), &block);
      status != efi::Status::SUCCESS)
    return status;
  *static_cast<efi::GraphicsOutputModeInformation *>(block) = information(number);
  *info = static_cast<efi::GraphicsOutputModeInformation *>(block);
  *size = sizeof(**info);
  return efi::Status::SUCCESS;
}

efi::Status GraphicsOutput::set_mode(uint32_t number) {
  set_modes_.push_back(number);
  if (number >= modes_.size()) return efi::Status::UNSUPPORTED;
  enter_mode(number);
  return efi::Status::SUCCESS;
}

}  // namespace test_firmware
