// The firmware's basic types: the scalar types of the UEFI calling interface,
// the status word, GUIDs, and the small records that many services share.
// Laid out for 32-bit ARM (32-bit pointers and UINTN, 64-bit fields 8-byte
// aligned); on the host the same declarations take the native pointer size,
// which is what the test firmware implements.
#pragma once

#include <stdint.h>
#include <stddef.h>

namespace efi {

using Uintn = uintptr_t;
using Intn = intptr_t;
using Boolean = uint8_t;
using Char16 = char16_t;
using Handle = void *;
using Event = void *;
using Tpl = Uintn;

constexpr Boolean FALSE = 0;
constexpr Boolean TRUE = 1;

// Addresses as the firmware sees them: 64 bits even on a 32-bit processor.
// A strong type, so that an address is never mistaken for a size or a count.
enum class PhysicalAddress : uint64_t {};
enum class VirtualAddress : uint64_t {};

constexpr PhysicalAddress physical_address(uint64_t value) { return PhysicalAddress{value}; }
constexpr uint64_t address_value(PhysicalAddress address) { return static_cast<uint64_t>(address); }
constexpr uint64_t address_value(VirtualAddress address) { return static_cast<uint64_t>(address); }

// The status word: 0 for success, the top bit of a UINTN for errors, other
// non-zero values without the top bit for warnings.
constexpr Uintn ERROR_BIT = Uintn{1} << (sizeof(Uintn) * 8 - 1);

enum class Status : Uintn {
  SUCCESS = 0,

  LOAD_ERROR = ERROR_BIT | 1,
  INVALID_PARAMETER = ERROR_BIT | 2,
  UNSUPPORTED = ERROR_BIT | 3,
  BAD_BUFFER_SIZE = ERROR_BIT | 4,
  BUFFER_TOO_SMALL = ERROR_BIT | 5,
  NOT_READY = ERROR_BIT | 6,
  DEVICE_ERROR = ERROR_BIT | 7,
  WRITE_PROTECTED = ERROR_BIT | 8,
  OUT_OF_RESOURCES = ERROR_BIT | 9,
  VOLUME_CORRUPTED = ERROR_BIT | 10,
  VOLUME_FULL = ERROR_BIT | 11,
  NO_MEDIA = ERROR_BIT | 12,
  MEDIA_CHANGED = ERROR_BIT | 13,
  NOT_FOUND = ERROR_BIT | 14,
  ACCESS_DENIED = ERROR_BIT | 15,
  NO_RESPONSE = ERROR_BIT | 16,
  NO_MAPPING = ERROR_BIT | 17,
  TIMEOUT = ERROR_BIT | 18,
  NOT_STARTED = ERROR_BIT | 19,
  ALREADY_STARTED = ERROR_BIT | 20,
  ABORTED = ERROR_BIT | 21,
  ICMP_ERROR = ERROR_BIT | 22,
  TFTP_ERROR = ERROR_BIT | 23,
  PROTOCOL_ERROR = ERROR_BIT | 24,
  INCOMPATIBLE_VERSION = ERROR_BIT | 25,
  SECURITY_VIOLATION = ERROR_BIT | 26,
  CRC_ERROR = ERROR_BIT | 27,
  END_OF_MEDIA = ERROR_BIT | 28,
  END_OF_FILE = ERROR_BIT | 31,
  INVALID_LANGUAGE = ERROR_BIT | 32,
  COMPROMISED_DATA = ERROR_BIT | 33,
  IP_ADDRESS_CONFLICT = ERROR_BIT | 34,
  HTTP_ERROR = ERROR_BIT | 35,

  WARN_UNKNOWN_GLYPH = 1,
  WARN_DELETE_FAILURE = 2,
  WARN_WRITE_FAILURE = 3,
  WARN_BUFFER_TOO_SMALL = 4,
  WARN_STALE_DATA = 5,
  WARN_FILE_SYSTEM = 6,
  WARN_RESET_REQUIRED = 7,
};

constexpr Uintn status_value(Status status) { return static_cast<Uintn>(status); }
constexpr bool is_error(Status status) { return (status_value(status) & ERROR_BIT) != 0; }

// 128-bit identifier: the first three fields little-endian, then eight bytes
// in order, as the firmware stores it.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend constexpr bool operator==(const Guid &, const Guid &) = default;
};
static_assert(sizeof(Guid) == 16);

// The header of the system table and of the service tables.
struct TableHeader {
  uint64_t signature;
  uint32_t revision;
  uint32_t header_size;
  uint32_t crc32;
  uint32_t reserved;
};

enum class MemoryType : uint32_t {
  RESERVED = 0,
  LOADER_CODE = 1,
  LOADER_DATA = 2,
  BOOT_SERVICES_CODE = 3,
  BOOT_SERVICES_DATA = 4,
  RUNTIME_SERVICES_CODE = 5,
  RUNTIME_SERVICES_DATA = 6,
  CONVENTIONAL = 7,
  UNUSABLE = 8,
  ACPI_RECLAIM = 9,
  ACPI_NVS = 10,
  MEMORY_MAPPED_IO = 11,
  MEMORY_MAPPED_IO_PORT_SPACE = 12,
  PAL_CODE = 13,
  PERSISTENT = 14,
  UNACCEPTED = 15,
  MAX = 16,
  // 0x70000000-0x7fffffff belong to OEMs, 0x80000000 and up to OS loaders.
  OEM_FIRST = 0x70000000,
  OS_FIRST = 0x80000000,
};

enum class AllocateType : uint32_t {
  ANY_PAGES = 0,
  MAX_ADDRESS = 1,
  ADDRESS = 2,
};

constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t PAGE_SHIFT = 12;

// Memory attribute bits of a memory descriptor.
constexpr uint64_t MEMORY_UC = 0x1;
constexpr uint64_t MEMORY_WC = 0x2;
constexpr uint64_t MEMORY_WT = 0x4;
constexpr uint64_t MEMORY_WB = 0x8;
constexpr uint64_t MEMORY_UCE = 0x10;
constexpr uint64_t MEMORY_WP = 0x1000;
constexpr uint64_t MEMORY_RP = 0x2000;
constexpr uint64_t MEMORY_XP = 0x4000;
constexpr uint64_t MEMORY_NV = 0x8000;
constexpr uint64_t MEMORY_MORE_RELIABLE = 0x10000;
constexpr uint64_t MEMORY_RO = 0x20000;
constexpr uint64_t MEMORY_SP = 0x40000;
constexpr uint64_t MEMORY_CPU_CRYPTO = 0x80000;
constexpr uint64_t MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr uint32_t MEMORY_DESCRIPTOR_VERSION = 1;

// One entry of the memory map. Firmware may report a larger descriptor size
// than this record: maps are walked in steps of the reported size.
struct MemoryDescriptor {
  MemoryType type;
  PhysicalAddress physical_start;
  VirtualAddress virtual_start;
  uint64_t number_of_pages;
  uint64_t attribute;
};

struct Time {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t pad1;
  uint32_t nanosecond;
  int16_t time_zone;
  uint8_t daylight;
  uint8_t pad2;
};

struct TimeCapabilities {
  uint32_t resolution;
  uint32_t accuracy;
  Boolean sets_to_zero;
};

// Device paths are byte-packed nodes: type, subtype, 16-bit length.
struct DevicePathProtocol {
  uint8_t type;
  uint8_t sub_type;
  uint8_t length[2];
};

constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7f;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

static_assert(sizeof(Time) == 16);
static_assert(sizeof(DevicePathProtocol) == 4);
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(TableHeader) == 24);
static_assert(offsetof(MemoryDescriptor, physical_start) == 8);
static_assert(sizeof(MemoryDescriptor) == 40);
#endif

}  // namespace efi
