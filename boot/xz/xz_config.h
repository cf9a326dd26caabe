/* The environment XZ Embedded is compiled in: single-call decoding with the
 * ARM branch-call filter, the image's heap and string routines, and a CRC-32
 * table that the image fills itself. */
#ifndef XZ_CONFIG_H
#define XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM
#define XZ_INTERNAL_CRC32 1

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "boot/heap.h"
#include "lib/string.h"
#include "xz.h"

#define kmalloc(size, flags) heap_alloc((int32_t)(size))
#define kfree(block) heap_free(block)
#define vmalloc(size) heap_alloc((int32_t)(size))
#define vfree(block) heap_free(block)

#include "boot/xz/xz_helpers.h"

#endif
