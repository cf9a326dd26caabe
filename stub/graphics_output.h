// Graphics output for the kernel: the firmware's frame buffer described in a
// screen-information table, after an optional mode change that the
// "video=efifb:" option asks for. Graphics is optional: every failure here
// only takes the table away again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stub/efi.h"

#pragma GCC visibility push(hidden)

namespace stub {

// The screen-information table, as the kernel reads it: 64 packed
// little-endian bytes; every byte not named here is 0. Pool blocks are at
// least 8-byte aligned, so the record may claim 4 and keep most stores whole.
struct [[gnu::packed, gnu::aligned(4)]] screen_record {
  uint8_t unused_00[15];
  uint8_t display_type;  // 0x70: a firmware frame buffer
  uint8_t unused_10[2];
  uint16_t width;
  uint16_t height;
  uint16_t depth;  // bits per pixel
  uint32_t base;   // frame buffer, low half
  uint32_t framebuffer_size;
  uint8_t unused_20[4];
  uint16_t line_length;  // bytes per scan line
  uint8_t red_size, red_position;
  uint8_t green_size, green_position;
  uint8_t blue_size, blue_position;
  uint8_t reserved_size, reserved_position;
  uint8_t unused_2e[4];
  uint16_t pages;  // 1: the frame buffer is one page
  uint8_t unused_34[2];
  uint32_t capabilities;  // SCREEN_CAPABILITY_*
  uint32_t base_high;     // frame buffer, high half
  uint8_t unused_3e[2];
};
static_assert(sizeof(screen_record) == 64);
static_assert(offsetof(screen_record, display_type) == 0x0f && offsetof(screen_record, width) == 0x12);
static_assert(offsetof(screen_record, base) == 0x18 && offsetof(screen_record, line_length) == 0x24);
static_assert(offsetof(screen_record, red_size) == 0x26 && offsetof(screen_record, reserved_position) == 0x2d);
static_assert(offsetof(screen_record, pages) == 0x32 && offsetof(screen_record, capabilities) == 0x36);
static_assert(offsetof(screen_record, base_high) == 0x3a);

constexpr uint8_t SCREEN_DISPLAY_FIRMWARE_FRAME_BUFFER = 0x70;
constexpr uint32_t SCREEN_CAPABILITY_SKIP_QUIRKS = 1u << 0;
constexpr uint32_t SCREEN_CAPABILITY_64BIT_BASE = 1u << 1;

// How long the mode list waits for a key.
constexpr uint32_t MODE_LIST_WAIT_MICROSECONDS = 10'000'000;

// A zero-filled record installed under TOVIX_EFI_SCREEN_RECORD_GUID
// (EfiRuntimeServicesData pool), or null when allocating or installing fails.
screen_record *create_screen_table();

// Removes the table and frees the record; nothing for null.
void drop_screen_table(screen_record *record);

// Chooses a graphics output among the handles carrying protocol (handle
// buffer of buffer_size bytes), sets the mode graphics_option asks for and
// fills record from the mode in force. Fails only when the buffer cannot be
// allocated, LocateHandle fails, or no output is usable (EFI_NOT_FOUND).
efi::Status setup_graphics_output(screen_record *record, const efi::Guid *protocol, efi::Uintn buffer_size);

// Bits per pixel of a mode: 32 unless the format is a bit mask, whose depth
// is the span of the masks, gaps included.
uint32_t pixel_bit_depth(efi::GraphicsPixelFormat format, efi::PixelBitmask masks);

// Lowest set bit and span of a colour mask; both 0 for mask 0.
void mask_position_and_size(uint32_t mask, uint8_t &position, uint8_t &size);

// Waits for a key or for microseconds to pass: EFI_SUCCESS with the key
// read, EFI_TIMEOUT, EFI_UNSUPPORTED without console input, or the failing
// event service's status.
efi::Status wait_for_key_or_timeout(uint32_t microseconds, efi::InputKey &key);

}  // namespace stub

#pragma GCC visibility pop
