// Graphics requests as "video=efifb:" items leave them in graphics_option,
// for the tests of the parser and of the graphics output.
#pragma once

#include <stdint.h>

#include "stub/graphics_option.h"

namespace stub_test {

inline graphics_option_record mode(uint32_t number) {
  graphics_option_record g{};
  g.kind = GRAPHICS_OPTION_MODE;
  g.mode = number;
  return g;
}

inline graphics_option_record resolution(uint32_t width, uint32_t height, int32_t format = GRAPHICS_PIXEL_FORMAT_ANY,
                                         uint8_t depth = 0) {
  graphics_option_record g{};
  g.kind = GRAPHICS_OPTION_RESOLUTION;
  g.width = width;
  g.height = height;
  g.pixel_format = format;
  g.depth = depth;
  return g;
}

// The record g with another kind: what a later "auto" or "list" leaves.
inline graphics_option_record kind(graphics_option_kind k, graphics_option_record g = {}) {
  g.kind = k;
  return g;
}

}  // namespace stub_test
