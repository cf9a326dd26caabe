// The PE/COFF entry point, called by UEFI firmware with the image handle and
// the system table.
#include <stdint.h>

namespace {
constexpr uint32_t efi_unsupported = 0x80000003;
}

// Until the firmware path is in place the image refuses to start as a UEFI
// application rather than misbehave.
extern "C" uint32_t stub_pe_entry(void *, void *) { return efi_unsupported; }
