// The "video=efifb:" items: mode=N, WIDTHxHEIGHT[-rgb|-bgr|-DEPTH], auto, list.
#include "stub/graphics_option.h"

#include "lib/string.h"
#include "stub/globals.h"
#include "stub/tokens.h"

namespace stub {
namespace {

// Each form returns the end of the item it recognised (on ',' or NUL), or
// null, in which case it has written nothing.

const char *parse_mode(const char *item) {
  constexpr char keyword[] = "mode=";
  if (!string_has_prefix(item, keyword)) return nullptr;
  const char *end;
  const uint64_t mode = parse_u64(item + sizeof keyword - 1, &end, 0);
  if (!ends_item(*end)) return nullptr;
  graphics_option.kind = GRAPHICS_OPTION_MODE;
  graphics_option.mode = static_cast<uint32_t>(mode);
  return end;
}

const char *parse_resolution(const char *item) {
  if (!is_decimal_digit(*item)) return nullptr;
  const char *cursor;
  const uint64_t width = parse_u64(item, &cursor, 10);
  if (cursor[0] != 'x' || !is_decimal_digit(cursor[1])) return nullptr;
  const uint64_t height = parse_u64(cursor + 1, &cursor, 10);

  int32_t pixel_format = GRAPHICS_PIXEL_FORMAT_ANY;
  uint64_t depth = 0;
  if (*cursor == '-') {
    ++cursor;
    if (string_has_prefix(cursor, "rgb")) {
      pixel_format = 0;  // PixelRedGreenBlueReserved8BitPerColor
      cursor += 3;
    } else if (string_has_prefix(cursor, "bgr")) {
      pixel_format = 1;  // PixelBlueGreenRedReserved8BitPerColor
      cursor += 3;
    } else if (is_decimal_digit(*cursor)) {
      depth = parse_u64(cursor, &cursor, 10);
    } else {
      return nullptr;
    }
  }
  if (!ends_item(*cursor)) return nullptr;

  graphics_option.kind = GRAPHICS_OPTION_RESOLUTION;
  graphics_option.width = static_cast<uint32_t>(width);
  graphics_option.height = static_cast<uint32_t>(height);
  graphics_option.pixel_format = pixel_format;
  graphics_option.depth = static_cast<uint8_t>(depth);
  return cursor;
}

const char *parse_word(const char *item, const char *word, graphics_option_kind kind) {
  if (!string_has_prefix(item, word)) return nullptr;
  const char *end = item + strlen(word);
  if (!ends_item(*end)) return nullptr;
  graphics_option.kind = kind;
  return end;
}

}  // namespace

int string_has_prefix(const char *text, const char *prefix) {
  return strncmp(text, prefix, static_cast<uint32_t>(strlen(prefix))) == 0 ? 1 : 0;
}

void parse_graphics_options(const char *text) {
  const char *cursor = text;
  while (*cursor != 0) {
    const char *end = parse_mode(cursor);
    if (end == nullptr) end = parse_resolution(cursor);
    if (end == nullptr) end = parse_word(cursor, "auto", GRAPHICS_OPTION_AUTO);
    if (end == nullptr) end = parse_word(cursor, "list", GRAPHICS_OPTION_LIST);
    if (end == nullptr) {
      // Not recognised: skip to the next item in silence.
      end = cursor;
      while (!ends_item(*end)) ++end;
    }
    cursor = *end == ',' ? end + 1 : end;
  }
}

}  // namespace stub
