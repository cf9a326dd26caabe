// The protocols that the stub opens on firmware handles, beyond the console
// protocols of the system table.
#pragma once

#include "stub/efi_services.h"

namespace efi {

// ---- Loaded image ---------------------------------------------------------------

constexpr uint32_t LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct LoadedImageProtocol {
  uint32_t revision;
  Handle parent_handle;
  SystemTable *system_table;
  Handle device_handle;
  DevicePathProtocol *file_path;
  void *reserved;
  uint32_t load_options_size;  // in bytes
  void *load_options;          // UTF-16 text as the boot manager passes it
  void *image_base;
  uint64_t image_size;
  MemoryType image_code_type;
  MemoryType image_data_type;
  Status (*unload)(Handle image_handle);
};

// ---- Files ------------------------------------------------------------------------

struct FileProtocol;

constexpr uint64_t FILE_MODE_READ = 0x1;
constexpr uint64_t FILE_MODE_WRITE = 0x2;
constexpr uint64_t FILE_MODE_CREATE = 0x8000000000000000ull;

constexpr uint64_t FILE_READ_ONLY = 0x01;
constexpr uint64_t FILE_HIDDEN = 0x02;
constexpr uint64_t FILE_SYSTEM = 0x04;
constexpr uint64_t FILE_RESERVED = 0x08;
constexpr uint64_t FILE_DIRECTORY = 0x10;
constexpr uint64_t FILE_ARCHIVE = 0x20;

struct FileIoToken {
  Event event;
  Status status;
  Uintn buffer_size;
  void *buffer;
};

struct FileProtocol {
  uint64_t revision;
  Status (*open)(FileProtocol *self, FileProtocol **new_handle, const Char16 *file_name, uint64_t open_mode,
                 uint64_t attributes);
  Status (*close)(FileProtocol *self);
  Status (*delete_file)(FileProtocol *self);
  Status (*read)(FileProtocol *self, Uintn *buffer_size, void *buffer);
  Status (*write)(FileProtocol *self, Uintn *buffer_size, const void *buffer);
  Status (*get_position)(FileProtocol *self, uint64_t *position);
  Status (*set_position)(FileProtocol *self, uint64_t position);
  Status (*get_info)(FileProtocol *self, const Guid *information_type, Uintn *buffer_size, void *buffer);
  Status (*set_info)(FileProtocol *self, const Guid *information_type, Uintn buffer_size, const void *buffer);
  Status (*flush)(FileProtocol *self);
  // Revision 2
  Status (*open_ex)(FileProtocol *self, FileProtocol **new_handle, const Char16 *file_name, uint64_t open_mode,
                    uint64_t attributes, FileIoToken *token);
  Status (*read_ex)(FileProtocol *self, FileIoToken *token);
  Status (*write_ex)(FileProtocol *self, FileIoToken *token);
  Status (*flush_ex)(FileProtocol *self, FileIoToken *token);
};

// The information record of EFI_FILE_INFO_ID; the name follows the fixed part.
struct FileInfo {
  uint64_t size;  // of the whole record, name included
  uint64_t file_size;
  uint64_t physical_size;
  Time create_time;
  Time last_access_time;
  Time modification_time;
  uint64_t attribute;
  Char16 file_name[1];
};

struct SimpleFileSystemProtocol {
  uint64_t revision;
  Status (*open_volume)(SimpleFileSystemProtocol *self, FileProtocol **root);
};

// ---- Graphics output --------------------------------------------------------------

enum class GraphicsPixelFormat : uint32_t {
  RED_GREEN_BLUE_RESERVED_8BIT_PER_COLOR = 0,
  BLUE_GREEN_RED_RESERVED_8BIT_PER_COLOR = 1,
  BIT_MASK = 2,
  BLT_ONLY = 3,
  MAX = 4,
};

struct PixelBitmask {
  uint32_t red_mask;
  uint32_t green_mask;
  uint32_t blue_mask;
  uint32_t reserved_mask;
};

struct GraphicsOutputModeInformation {
  uint32_t version;
  uint32_t horizontal_resolution;
  uint32_t vertical_resolution;
  GraphicsPixelFormat pixel_format;
  PixelBitmask pixel_information;
  uint32_t pixels_per_scan_line;
};

struct GraphicsOutputProtocolMode {
  uint32_t max_mode;
  uint32_t mode;
  GraphicsOutputModeInformation *info;
  Uintn size_of_info;
  PhysicalAddress frame_buffer_base;
  Uintn frame_buffer_size;
};

struct GraphicsOutputBltPixel {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};

enum class GraphicsOutputBltOperation : uint32_t {
  VIDEO_FILL = 0,
  VIDEO_TO_BLT_BUFFER = 1,
  BUFFER_TO_VIDEO = 2,
  VIDEO_TO_VIDEO = 3,
};

struct GraphicsOutputProtocol {
  Status (*query_mode)(GraphicsOutputProtocol *self, uint32_t mode_number, Uintn *size_of_info,
                       GraphicsOutputModeInformation **info);
  Status (*set_mode)(GraphicsOutputProtocol *self, uint32_t mode_number);
  Status (*blt)(GraphicsOutputProtocol *self, GraphicsOutputBltPixel *blt_buffer,
                GraphicsOutputBltOperation blt_operation, Uintn source_x, Uintn source_y, Uintn destination_x,
                Uintn destination_y, Uintn width, Uintn height, Uintn delta);
  GraphicsOutputProtocolMode *mode;
};

// ---- Random numbers -----------------------------------------------------------------

using RngAlgorithm = Guid;

struct RngProtocol {
  Status (*get_info)(RngProtocol *self, Uintn *algorithm_list_size, RngAlgorithm *algorithm_list);
  Status (*get_rng)(RngProtocol *self, const RngAlgorithm *algorithm, Uintn value_length, uint8_t *value);
};

// ---- Load File 2 ----------------------------------------------------------------------

struct LoadFile2Protocol {
  Status (*load_file)(LoadFile2Protocol *self, DevicePathProtocol *file_path, Boolean boot_policy,
                      Uintn *buffer_size, void *buffer);
};

// A vendor-defined media device path node, as the initial RAM disk's path has.
struct VendorDevicePath {
  DevicePathProtocol header;
  Guid vendor_guid;
};

// ---- PCI I/O ---------------------------------------------------------------------------

enum class PciIoWidth : uint32_t {
  UINT8 = 0,
  UINT16 = 1,
  UINT32 = 2,
  UINT64 = 3,
  FIFO_UINT8 = 4,
  FIFO_UINT16 = 5,
  FIFO_UINT32 = 6,
  FIFO_UINT64 = 7,
  FILL_UINT8 = 8,
  FILL_UINT16 = 9,
  FILL_UINT32 = 10,
  FILL_UINT64 = 11,
  MAX = 12,
};

enum class PciIoOperation : uint32_t {
  BUS_MASTER_READ = 0,
  BUS_MASTER_WRITE = 1,
  BUS_MASTER_COMMON_BUFFER = 2,
  MAX = 3,
};

enum class PciIoAttributeOperation : uint32_t {
  GET = 0,
  SET = 1,
  ENABLE = 2,
  DISABLE = 3,
  SUPPORTED = 4,
  MAX = 5,
};

constexpr uint64_t PCI_IO_ATTRIBUTE_IO = 0x0100;
constexpr uint64_t PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
constexpr uint64_t PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;

struct PciIoProtocol;

struct PciIoAccess {
  Status (*read)(PciIoProtocol *self, PciIoWidth width, uint8_t bar_index, uint64_t offset, Uintn count,
                 void *buffer);
  Status (*write)(PciIoProtocol *self, PciIoWidth width, uint8_t bar_index, uint64_t offset, Uintn count,
                  void *buffer);
};

struct PciIoConfigAccess {
  Status (*read)(PciIoProtocol *self, PciIoWidth width, uint32_t offset, Uintn count, void *buffer);
  Status (*write)(PciIoProtocol *self, PciIoWidth width, uint32_t offset, Uintn count, void *buffer);
};

struct PciIoProtocol {
  Status (*poll_mem)(PciIoProtocol *self, PciIoWidth width, uint8_t bar_index, uint64_t offset, uint64_t mask,
                     uint64_t value, uint64_t delay, uint64_t *result);
  Status (*poll_io)(PciIoProtocol *self, PciIoWidth width, uint8_t bar_index, uint64_t offset, uint64_t mask,
                    uint64_t value, uint64_t delay, uint64_t *result);
  PciIoAccess mem;
  PciIoAccess io;
  PciIoConfigAccess pci;
  Status (*copy_mem)(PciIoProtocol *self, PciIoWidth width, uint8_t dest_bar_index, uint64_t dest_offset,
                     uint8_t src_bar_index, uint64_t src_offset, Uintn count);
  Status (*map)(PciIoProtocol *self, PciIoOperation operation, void *host_address, Uintn *number_of_bytes,
                PhysicalAddress *device_address, void **mapping);
  Status (*unmap)(PciIoProtocol *self, void *mapping);
  Status (*allocate_buffer)(PciIoProtocol *self, AllocateType type, MemoryType memory_type, Uintn pages,
                            void **host_address, uint64_t attributes);
  Status (*free_buffer)(PciIoProtocol *self, Uintn pages, void *host_address);
  Status (*flush)(PciIoProtocol *self);
  Status (*get_location)(PciIoProtocol *self, Uintn *segment_number, Uintn *bus_number, Uintn *device_number,
                         Uintn *function_number);
  Status (*attributes)(PciIoProtocol *self, PciIoAttributeOperation operation, uint64_t attributes,
                       uint64_t *result);
  Status (*get_bar_attributes)(PciIoProtocol *self, uint8_t bar_index, uint64_t *supports, void **resources);
  Status (*set_bar_attributes)(PciIoProtocol *self, uint64_t attributes, uint8_t bar_index, uint64_t *offset,
                               uint64_t *length);
  uint64_t rom_size;
  void *rom_image;
};

// ---- TCG2 (measured boot) ----------------------------------------------------------

using Tcg2EventLogFormat = uint32_t;
constexpr Tcg2EventLogFormat TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x1;
constexpr Tcg2EventLogFormat TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x2;

struct Tcg2Protocol {
  Status (*get_capability)(Tcg2Protocol *self, void *capability);
  Status (*get_event_log)(Tcg2Protocol *self, Tcg2EventLogFormat event_log_format,
                          PhysicalAddress *event_log_location, PhysicalAddress *event_log_last_entry,
                          Boolean *event_log_truncated);
  Status (*hash_log_extend_event)(Tcg2Protocol *self, uint64_t flags, PhysicalAddress data_to_hash,
                                  uint64_t data_to_hash_len, void *event);
  Status (*submit_command)(Tcg2Protocol *self, uint32_t input_parameter_block_size,
                           uint8_t *input_parameter_block, uint32_t output_parameter_block_size,
                           uint8_t *output_parameter_block);
  Status (*get_active_pcr_banks)(Tcg2Protocol *self, uint32_t *active_pcr_banks);
  Status (*set_active_pcr_banks)(Tcg2Protocol *self, uint32_t active_pcr_banks);
  Status (*get_result_of_set_active_pcr_banks)(Tcg2Protocol *self, uint32_t *operation_present,
                                               uint32_t *response);
};

// The final-events configuration table: events logged after GetEventLog.
struct Tcg2FinalEventsTable {
  uint64_t version;
  uint64_t number_of_events;
  // the events follow
};

// ---- Configuration tables the stub reads ------------------------------------------

// EFI_PROPERTIES_TABLE
constexpr uint64_t PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 0x1;

struct PropertiesTable {
  uint32_t version;
  uint32_t length;
  uint64_t memory_protection_attribute;
};

// EFI_RT_PROPERTIES_TABLE
constexpr uint32_t RT_SUPPORTED_GET_TIME = 0x0001;
constexpr uint32_t RT_SUPPORTED_SET_TIME = 0x0002;
constexpr uint32_t RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
constexpr uint32_t RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
constexpr uint32_t RT_SUPPORTED_GET_VARIABLE = 0x0010;
constexpr uint32_t RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
constexpr uint32_t RT_SUPPORTED_SET_VARIABLE = 0x0040;
constexpr uint32_t RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
constexpr uint32_t RT_SUPPORTED_CONVERT_POINTER = 0x0100;
constexpr uint32_t RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
constexpr uint32_t RT_SUPPORTED_RESET_SYSTEM = 0x0400;
constexpr uint32_t RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
constexpr uint32_t RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
constexpr uint32_t RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;

struct RtPropertiesTable {
  uint16_t version;
  uint16_t length;
  uint32_t runtime_services_supported;
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(LoadedImageProtocol, load_options_size) == 24);
static_assert(offsetof(LoadedImageProtocol, load_options) == 28);
static_assert(offsetof(LoadedImageProtocol, image_size) == 40);
static_assert(sizeof(LoadedImageProtocol) == 64);
static_assert(offsetof(GraphicsOutputProtocolMode, frame_buffer_base) == 16);
static_assert(sizeof(GraphicsOutputProtocolMode) == 32);
static_assert(sizeof(GraphicsOutputModeInformation) == 36);
static_assert(offsetof(PciIoProtocol, rom_size) == 72);
#endif
static_assert(sizeof(VendorDevicePath) == 20);
static_assert(sizeof(RtPropertiesTable) == 8);
static_assert(sizeof(PropertiesTable) == 16);

}  // namespace efi
