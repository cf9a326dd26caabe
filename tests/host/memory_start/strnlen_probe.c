/* strnlen as libfdt's sources see it, on a text whose object the compiler
 * knows: four bytes passed by value. */
#include "libfdt_env.h"

struct four_bytes {
	char text[4];
};

size_t measure_four_bytes(struct four_bytes bytes, size_t limit)
{
	return strnlen(bytes.text, limit);
}
