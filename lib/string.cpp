// Byte-at-a-time string and memory routines shared by the whole image.
//
// No routine reads a word, reads ahead of the byte that decides its result,
// or relies on alignment. This file must be compiled with -fno-builtin and
// without loop-to-library-call rewriting, or the compiler would turn these
// loops back into calls to themselves.
#include "lib/string.h"

#include <stdint.h>

namespace {

using byte = unsigned char;

inline byte low_byte(int value) { return static_cast<byte>(value); }

// One byte read, then written, before the next is read: memmove relies on it.
inline void copy_byte(byte *&to, const byte *&from) { *to++ = *from++; }

}  // namespace

extern "C" {

size_t strlen(const char *text) {
    const char *end = text;
    while (*end != '\0') ++end;
    return static_cast<size_t>(end - text);
}

size_t strnlen(const char *text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

void *memset(void *destination, int value, size_t count) {
    byte *to = static_cast<byte *>(destination);
    const byte b = low_byte(value);
    for (size_t i = 0; i < count; ++i) to[i] = b;
    return destination;
}

void *memcpy(void *destination, const void *source, size_t count) {
    byte *to = static_cast<byte *>(destination);
    const byte *from = static_cast<const byte *>(source);
    for (size_t groups = count / 8; groups != 0; --groups) {
        for (int i = 0; i < 8; ++i) copy_byte(to, from);
    }
    if (count & 4) {
        for (int i = 0; i < 4; ++i) copy_byte(to, from);
    }
    if (count & 2) {
        for (int i = 0; i < 2; ++i) copy_byte(to, from);
    }
    if (count & 1) copy_byte(to, from);
    return destination;
}

void *memmove(void *destination, const void *source, size_t count) {
    byte *to = static_cast<byte *>(destination);
    const byte *from = static_cast<const byte *>(source);
    if (to == from) return destination;
    // An ascending copy is safe towards lower addresses: every source byte is
    // read before the copy can overwrite it.
    if (to < from) return memcpy(destination, source, count);
    while (count != 0) {
        --count;
        to[count] = from[count];
    }
    return destination;
}

int memcmp(const void *first, const void *second, size_t count) {
    const byte *a = static_cast<const byte *>(first);
    const byte *b = static_cast<const byte *>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    return 0;
}

void *memchr(const void *area, int value, size_t count) {
    const byte *p = static_cast<const byte *>(area);
    const byte b = low_byte(value);
    for (size_t i = 0; i < count; ++i) {
        if (p[i] == b) return const_cast<byte *>(p + i);
    }
    return nullptr;
}

int strcmp(const char *first, const char *second) {
    const byte *a = reinterpret_cast<const byte *>(first);
    const byte *b = reinterpret_cast<const byte *>(second);
    for (;; ++a, ++b) {
        const int difference = static_cast<int>(*a) - static_cast<int>(*b);
        if (difference != 0) return difference;
        if (*a == '\0') return 0;
    }
}

char *strchr(const char *text, int value) {
    const char wanted = static_cast<char>(low_byte(value));
    for (;; ++text) {
        if (*text == wanted) return const_cast<char *>(text);
        if (*text == '\0') return nullptr;
    }
}

char *strrchr(const char *text, int value) {
    const char wanted = static_cast<char>(low_byte(value));
    const char *last = nullptr;
    for (;; ++text) {
        if (*text == wanted) last = text;
        if (*text == '\0') return const_cast<char *>(last);
    }
}

}  // extern "C"
