// What an .xz stream says about its own uncompressed size, read from its end
// (the stream footer, then the index) without decoding a block. The start-up
// road tests the payload's length word against it before anything is
// written, so the bytes are read as untrusted: every read stays inside the
// stream, and every count and size is bounded.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace boot {

// The image's kernel length is a 32-bit word, so a larger total is no
// answer either.
struct recorded_size {
    bool known;      // false: the header, index or footer is damaged, or the total exceeds 32 bits
    uint32_t bytes;  // the sum of the index records' uncompressed sizes
};

// stream: exactly one .xz stream, ending with its footer (no stream padding).
recorded_size xz_recorded_size(const uint8_t *stream, size_t size);

}  // namespace boot
