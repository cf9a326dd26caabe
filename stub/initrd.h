// The initial RAM disk, taken from whichever provider offers the Load File 2
// protocol on the initrd's vendor media device path.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

namespace efi {
struct LoadedImageProtocol;
}

#pragma GCC visibility push(hidden)

namespace stub {

// Loads the initrd into whole EfiLoaderData pages that lie below hard_limit
// (an inclusive highest address, as allocate_pages_below takes it). The
// loaded image and soft_limit are not consulted.
//
// EFI_SUCCESS with *load_address and *load_size (bytes transferred) set when
// an initrd was loaded; EFI_SUCCESS with both set to 0 when there is none
// (no provider, or a handle without the protocol). EFI_INVALID_PARAMETER
// when either reference is null. Other failures of the lookup, and every
// failure of the allocation (EFI_NOT_FOUND included: an initrd that finds
// no room below the limit), are returned unchanged; a provider that
// does not answer the size probe with EFI_BUFFER_TOO_SMALL and a non-zero
// size, or whose load fails or claims more bytes than it was given room for,
// gives EFI_LOAD_ERROR. On every failure the references are untouched and
// no page stays allocated. Prints nothing but its success message.
efi::Status load_initrd_from_device_path(efi::LoadedImageProtocol *image, uint32_t *load_address,
                                         uint32_t *load_size, uint32_t soft_limit, uint32_t hard_limit);

}  // namespace stub

#pragma GCC visibility pop
