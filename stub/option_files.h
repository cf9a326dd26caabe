// Files named by an option in the load options (in this system "dtb="),
// loaded from the volume the image itself came from.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

namespace efi {
struct LoadedImageProtocol;
}

#pragma GCC visibility push(hidden)

namespace stub {

// Loads every file that the image's raw UTF-16 load options name after
// option (option_size bytes of UTF-16, no NUL) from the root of the image's
// own volume, back to back in one block of whole EfiLoaderData pages: below
// soft_limit when that is below hard_limit and memory there suffices, else
// below hard_limit (both inclusive highest addresses). adjust_load_options
// sees the options first. A name ends at a NUL, space or line feed or after
// 255 units; separators before it are dropped and '/' becomes '\'.
//
// EFI_SUCCESS with *load_address and *load_size (total bytes) set, both 0
// when no option names a file with bytes in it; the caller then owns the
// block (free_pages_sized). EFI_INVALID_PARAMETER when a reference is null
// or the option has no unit. Otherwise the failing service's status, after
// its message: a file that cannot be held in 32-bit memory fails as an
// allocation with EFI_OUT_OF_RESOURCES, and a directory (the root, for an
// empty name) or a Read that delivers no bytes (or more than asked) before
// the file's size has arrived fails as a read with EFI_LOAD_ERROR. On
// failure the references are untouched, nothing stays open and no page
// stays allocated.
efi::Status load_option_files(efi::LoadedImageProtocol *image, const char16_t *option, int32_t option_size,
                              uint32_t soft_limit, uint32_t hard_limit, uint32_t *load_address,
                              uint32_t *load_size);

}  // namespace stub

#pragma GCC visibility pop
