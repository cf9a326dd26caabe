// The image's string and memory routines. Every routine touches memory one
// byte at a time, so it works on unaligned data and while the caches are off.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t strlen(const char *text);
size_t strnlen(const char *text, size_t limit);
void *memset(void *destination, int value, size_t count);
void *memcpy(void *destination, const void *source, size_t count);
void *memmove(void *destination, const void *source, size_t count);
int memcmp(const void *first, const void *second, size_t count);
void *memchr(const void *area, int value, size_t count);
int strcmp(const char *first, const char *second);
char *strchr(const char *text, int value);
char *strrchr(const char *text, int value);

#ifdef __cplusplus
}
#endif
