// A graphics device of the test firmware: a handle carrying the Graphics
// Output protocol, whose QueryMode and SetMode behave as the UEFI
// specification describes them. QueryMode hands out each mode's information
// in pool memory, so a test sees whether the caller frees it. The handle may
// also carry the console-output marker that a firmware puts on the outputs
// its console writes to.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class Protocols;
class TestFirmware;

struct DisplayMode {
  uint32_t width;
  uint32_t height;
  efi::GraphicsPixelFormat format = efi::GraphicsPixelFormat::BLUE_GREEN_RED_RESERVED_8BIT_PER_COLOR;
  efi::PixelBitmask masks{};
  uint32_t pixels_per_scan_line = 0;  // 0: the width
};

class GraphicsOutput {
 public:
  GraphicsOutput(TestFirmware &firmware, Protocols &protocols, std::vector<DisplayMode> modes, uint32_t current,
                 uint64_t frame_buffer_base, bool console_output);
  GraphicsOutput(const GraphicsOutput &) = delete;
  GraphicsOutput &operator=(const GraphicsOutput &) = delete;

  uint32_t current_mode() const { return mode_.mode; }

  // QueryMode of the mode answers status from now on.
  void fail_query(uint32_t mode, efi::Status status) { query_faults_[mode] = status; }
  // Modes asked for, in call order.
  const std::vector<uint32_t> &queried() const { return queried_; }
  const std::vector<uint32_t> &set_modes() const { return set_modes_; }

  efi::Status query_mode(uint32_t number, efi::Uintn *size, efi::GraphicsOutputModeInformation **info);
  efi::Status set_mode(uint32_t number);

  struct Record {
    efi::GraphicsOutputProtocol protocol;  // first: the protocol's address is the record's
    GraphicsOutput *owner;
  };

 private:
  efi::GraphicsOutputModeInformation information(uint32_t number) const;
  void enter_mode(uint32_t number);

  TestFirmware &firmware_;
  std::vector<DisplayMode> modes_;
  uint64_t frame_buffer_base_;
  Record record_{};
  efi::GraphicsOutputProtocolMode mode_{};
  efi::GraphicsOutputModeInformation current_info_{};
  std::map<uint32_t, efi::Status> query_faults_;
  std::vector<uint32_t> queried_;
  std::vector<uint32_t> set_modes_;
};

}  // namespace test_firmware
