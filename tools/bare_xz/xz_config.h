/* XZ Embedded as a plain host program would build it: the C library's
 * allocator and string routines, same decoder options as the image. The
 * benchmark's reference for what the image's own layers cost. */
#ifndef XZ_CONFIG_H
#define XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM
#define XZ_INTERNAL_CRC32 1

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xz.h"

#define kmalloc(size, flags) malloc(size)
#define kfree(block) free(block)
#define vmalloc(size) malloc(size)
#define vfree(block) free(block)
#include "boot/xz/xz_helpers.h"


#endif
