/* The environment libfdt is compiled in, for the image and for the host
 * tests alike: fixed-width types, big-endian cells, and the image's own
 * string routines, with a bounds check on the bounded string length. */
#ifndef LIBFDT_ENV_H
#define LIBFDT_ENV_H

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Cells and header words as they lie in the blob: big-endian. */
typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
static inline uint16_t fdt16_to_cpu(fdt16_t value) { return value; }
static inline uint32_t fdt32_to_cpu(fdt32_t value) { return value; }
static inline uint64_t fdt64_to_cpu(fdt64_t value) { return value; }
#else
static inline uint16_t fdt16_to_cpu(fdt16_t value) { return __builtin_bswap16(value); }
static inline uint32_t fdt32_to_cpu(fdt32_t value) { return __builtin_bswap32(value); }
static inline uint64_t fdt64_to_cpu(fdt64_t value) { return __builtin_bswap64(value); }
#endif

/* The swap is its own inverse. */
static inline fdt16_t cpu_to_fdt16(uint16_t value) { return fdt16_to_cpu(value); }
static inline fdt32_t cpu_to_fdt32(uint32_t value) { return fdt32_to_cpu(value); }
static inline fdt64_t cpu_to_fdt64(uint64_t value) { return fdt64_to_cpu(value); }

/* libfdt's own sources are C: they get the image's string routines here.
 * libfdt.h needs none of them, so C++ code that includes it takes its string
 * routines from wherever it already does (lib/string.h in the image, the C
 * library in host tests) without two declarations of each meeting. */
#ifndef __cplusplus
#include "lib/string.h"

__attribute__((noreturn)) void report_buffer_overflow(const char *routine);

/* libfdt's string-list functions measure each string with strnlen, bounded
 * by the end of the property. The call goes through a check that the bound
 * does not run past the object the compiler knows the text to lie in: a text
 * that fills its whole object without a NUL while the caller allowed more
 * would be read beyond its end. Where the object is unknown, as for anything
 * inside a blob, the check is a single comparison that never fails. */
static inline __attribute__((always_inline)) size_t
fdt_checked_strnlen(const char *text, size_t limit)
{
	const size_t object_size = __builtin_object_size(text, 1);
	const size_t length = strnlen(text, limit < object_size ? limit : object_size);

	if (length == object_size && length != limit)
		report_buffer_overflow("strnlen");
	return length;
}

#define strnlen(text, limit) fdt_checked_strnlen((text), (limit))
#endif

#endif /* LIBFDT_ENV_H */
