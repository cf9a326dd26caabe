/* What XZ Embedded expects of its environment beyond allocation: small
 * helpers, and multi-byte fields read and written byte by byte since the
 * stream's fields are unaligned. Shared by the image's environment and the
 * benchmark's plain one; the includer provides memcmp and memset. */
#ifndef XZ_HELPERS_H
#define XZ_HELPERS_H

#include <stdint.h>

#define memeq(a, b, size) (memcmp(a, b, size) == 0)
#define memzero(buf, size) memset(buf, 0, size)

#ifndef min
#define min(x, y) ((x) < (y) ? (x) : (y))
#endif
#define min_t(type, x, y) min((type)(x), (type)(y))

#define NOINLINE __attribute__((__noinline__))
#define noinline_for_stack NOINLINE

#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif

/* Multi-byte fields of the stream are unaligned: assemble them bytewise. */
static inline uint32_t get_unaligned_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
	       ((uint32_t)p[3] << 24);
}

static inline uint32_t get_unaligned_be32(const uint8_t *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) |
	       (uint32_t)p[3];
}

static inline void put_unaligned_le32(uint32_t v, uint8_t *p)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

static inline void put_unaligned_be32(uint32_t v, uint8_t *p)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

#define get_le32 get_unaligned_le32

#endif
