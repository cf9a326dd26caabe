// Whether a blob from outside the image is a device tree that libfdt can
// walk without leaving it or looping. Both the raw path's memory-start check
// and the firmware stub ask before they hand a boot loader's or a firmware's
// tree to libfdt.
#pragma once

#include <stdint.h>

namespace device_tree {

// More than any real tree holds (the largest are a few hundred KiB, and the
// firmware path builds the kernel's tree in 2 MiB): a header that claims more
// is taken to lie, so a walk it sends astray stays within this much memory.
constexpr uint32_t max_size = 0x200000;

// A header that libfdt accepts, at an 8-byte aligned address, with its
// structure block on a word boundary and a total size of at most max_size
// that ends below the top of the address space. A null or misaligned blob,
// or one whose header would run past the top, is not read at all.
bool header_is_sound(const void *blob);

// Every tag of the structure block leads past itself and every property's
// header lies inside the tree, so libfdt's walks, which take each tag's
// successor from the tag, come to an end without reading past the tree. For
// a tree whose header is sound.
bool tags_advance(const void *tree);

// The memory-reservation block lies on an 8-byte boundary and ends, with its
// zero-sized entry, inside the tree. For a tree whose header is sound.
bool reservations_readable(const void *tree);

}  // namespace device_tree
