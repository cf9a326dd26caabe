// The firmware interface of the stub: types and status values, the system
// table with the boot and runtime services, the protocols and the GUIDs.
#pragma once

#include "stub/efi_types.h"
#include "stub/efi_services.h"
#include "stub/efi_protocols.h"
#include "stub/efi_guids.h"
