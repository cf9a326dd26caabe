/* The benchmark's reference decoder: XZ Embedded with the C library, its
 * CRC-32 table in static storage, nothing of the image's. Same arguments as
 * unpack-bench. */
#include <stdio.h>
#include <stdlib.h>

#include "xz_config.h"

static uint32_t table[256];

void xz_crc32_init(void)
{
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t r = i;
		for (int b = 0; b < 8; ++b)
			r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
		table[i] = r;
	}
}

uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	crc = ~crc;
	while (size-- != 0)
		crc = table[(crc ^ *buf++) & 0xff] ^ (crc >> 8);
	return ~crc;
}

int main(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	FILE *f = fopen(argv[1], "rb");
	if (f == NULL)
		return 1;
	fseek(f, 0, SEEK_END);
	size_t in_size = (size_t)ftell(f);
	rewind(f);
	uint8_t *in = malloc(in_size);
	if (fread(in, 1, in_size, f) != in_size)
		return 1;
	fclose(f);
	size_t out_size = strtoul(argv[2], NULL, 0);
	uint8_t *out = malloc(out_size);
	xz_crc32_init();
	struct xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
	struct xz_buf b = { in, 0, in_size, out, 0, (size_t)-1 };
	enum xz_ret ret = xz_dec_run(s, &b);
	xz_dec_end(s);
	unsigned sum = 0;
	for (size_t i = 0; i < out_size; i += 4096)
		sum += out[i];
	return ret == XZ_STREAM_END && sum != 0xffffffffu ? 0 : 1;
}
