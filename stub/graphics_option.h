// The graphics request of the "video=efifb:..." option: which mode the stub
// should leave the display in before it describes the screen to the kernel.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

enum graphics_option_kind : uint32_t {
  GRAPHICS_OPTION_NONE = 0,        // keep the current mode
  GRAPHICS_OPTION_MODE = 1,        // a mode number
  GRAPHICS_OPTION_RESOLUTION = 2,  // a resolution, maybe a pixel format or depth
  GRAPHICS_OPTION_AUTO = 3,        // the largest mode
  GRAPHICS_OPTION_LIST = 4,        // list the modes and wait for a key
};

// Pixel formats a resolution item can ask for; the others are the firmware's
// pixel-format numbers.
constexpr int32_t GRAPHICS_PIXEL_FORMAT_ANY = -1;

// Lives in the data section (all zero at load). Each recognised item writes
// its kind and its own fields; the rest keep what earlier items wrote.
struct graphics_option_record {
  graphics_option_kind kind;
  union {
    uint32_t mode;   // GRAPHICS_OPTION_MODE
    uint32_t width;  // GRAPHICS_OPTION_RESOLUTION
  };
  uint32_t height;
  int32_t pixel_format;  // GRAPHICS_PIXEL_FORMAT_ANY or a firmware pixel format
  uint8_t depth;         // bits per pixel, 0 for any
};
static_assert(sizeof(graphics_option_record) == 20);

namespace stub {

// 1 when text begins with every character of prefix, else 0.
int string_has_prefix(const char *text, const char *prefix);

// Applies the comma-separated items after "efifb:" to graphics_option.
// Unrecognised items are skipped in silence.
void parse_graphics_options(const char *text);

}  // namespace stub

#pragma GCC visibility pop
