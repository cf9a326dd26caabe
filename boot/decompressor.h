// The decompressor driver and its XZ wrapper.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
using xz_error_callback = void (*)(const char *message);

// Decodes the payload into output; returns 0, or never returns.
int32_t unpack_kernel(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end,
                      uint32_t machine_number);

// Decodes one XZ stream from input into output in a single call, writing at
// most output_size bytes. Returns 0, or reports through on_error and returns
// -1; a stream that yields more than output_size is corrupt.
int32_t unpack_xz_payload(const uint8_t *input, size_t input_size, uint8_t *output, size_t output_size,
                          xz_error_callback on_error);
}
