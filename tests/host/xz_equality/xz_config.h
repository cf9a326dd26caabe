/* The environment of the two XZ Embedded builds that the equality tests
 * compare, Debian's sources as they are and the image's patched copy: every
 * decoding mode (the image uses single-call only), the ARM branch-call
 * filter, the C library's allocator and string routines. Each build gets its
 * own names for the library's external functions from XZ_SYMBOL_PREFIX, so
 * that both link into one program; xz_crc32 stays shared. */
#ifndef XZ_CONFIG_H
#define XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_PREALLOC
#define XZ_DEC_DYNALLOC
#define XZ_DEC_ARM
#define XZ_INTERNAL_CRC32 1

#ifndef XZ_SYMBOL_PREFIX
#error "XZ_SYMBOL_PREFIX names the build: pristine_ or patched_"
#endif
#define XZ_PASTE(a, b) a##b
#define XZ_NAMED(prefix, name) XZ_PASTE(prefix, name)
#define xz_dec_init XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_init)
#define xz_dec_run XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_run)
#define xz_dec_reset XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_reset)
#define xz_dec_end XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_end)
#define xz_dec_lzma2_create XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_lzma2_create)
#define xz_dec_lzma2_reset XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_lzma2_reset)
#define xz_dec_lzma2_run XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_lzma2_run)
#define xz_dec_lzma2_end XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_lzma2_end)
#define xz_dec_bcj_create XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_bcj_create)
#define xz_dec_bcj_reset XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_bcj_reset)
#define xz_dec_bcj_run XZ_NAMED(XZ_SYMBOL_PREFIX, xz_dec_bcj_run)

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
