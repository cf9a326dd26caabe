// The decompressor's bump heap: 4-byte aligned blocks, no per-block records,
// reclaimed as a whole when the last live block is freed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void *heap_alloc(int32_t size);
void heap_free(void *block);
#ifdef __cplusplus
}
#endif
