// The system table, the boot and runtime services and the console protocols
// that the system table carries. Every service is reached through these
// tables; on 32-bit ARM the firmware's calling convention is the AAPCS, so
// plain function pointer types describe the services exactly.
#pragma once

#include "stub/efi_types.h"

namespace efi {

// Describes the firmware's call tables as plain structs, so calling a service means loading a
// function pointer from a fixed offset. Control starts at the system table passed to the PE entry
// point, which leads to the consoles, the boot services, the runtime services and the array of
// configuration tables. Member order and width are therefore a binary contract with the firmware,
// not a matter of style. Boot services end with a successful exit_boot_services, while the runtime
// table outlives it. The assertions at the end pin the 32-bit layout.
struct SimpleTextOutputProtocol;
struct SimpleTextInputProtocol;

// ---- Console ----------------------------------------------------------------

struct InputKey {
  // A printable key arrives with scan_code 0 and its character in unicode_char; a special key such
  // as an arrow has a scan code and character 0.
  uint16_t scan_code;
  Char16 unicode_char;
};

// Nothing binds a protocol to its functions implicitly: the caller passes the protocol pointer
// again as self on each call.
struct SimpleTextInputProtocol {
  Status (*reset)(SimpleTextInputProtocol *self, Boolean extended_verification);
  Status (*read_key_stroke)(SimpleTextInputProtocol *self, InputKey *key);
  // An event rather than a function: pass it to wait_for_event to sleep until a key is ready, then
  // fetch the key with read_key_stroke.
  Event wait_for_key;
};

struct SimpleTextOutputMode {
  int32_t max_mode;
  int32_t mode;
  int32_t attribute;
  int32_t cursor_column;
  int32_t cursor_row;
  Boolean cursor_visible;
};

struct SimpleTextOutputProtocol {
  Status (*reset)(SimpleTextOutputProtocol *self, Boolean extended_verification);
  // Text is null-terminated UTF-16, and a new line needs both carriage return and line feed, since
  // a line feed alone keeps the column.
  Status (*output_string)(SimpleTextOutputProtocol *self, const Char16 *text);
  Status (*test_string)(SimpleTextOutputProtocol *self, const Char16 *text);
  Status (*query_mode)(SimpleTextOutputProtocol *self, Uintn mode_number, Uintn *columns, Uintn *rows);
  Status (*set_mode)(SimpleTextOutputProtocol *self, Uintn mode_number);
  Status (*set_attribute)(SimpleTextOutputProtocol *self, Uintn attribute);
  Status (*clear_screen)(SimpleTextOutputProtocol *self);
  Status (*set_cursor_position)(SimpleTextOutputProtocol *self, Uintn column, Uintn row);
  Status (*enable_cursor)(SimpleTextOutputProtocol *self, Boolean visible);
  SimpleTextOutputMode *mode;
};

// ---- Boot services ------------------------------------------------------------

constexpr uint64_t BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;  // "BOOTSERV"

// The fixed uint32_t base makes the enum travel as one 32-bit argument, as the firmware expects.
enum class TimerDelay : uint32_t { CANCEL = 0, PERIODIC = 1, RELATIVE = 2 };
enum class InterfaceType : uint32_t { NATIVE = 0 };
enum class LocateSearchType : uint32_t { ALL_HANDLES = 0, BY_REGISTER_NOTIFY = 1, BY_PROTOCOL = 2 };

// raise_tpl returns the level it replaced, and that value goes back to restore_tpl; raises and
// restores must nest.
constexpr Tpl TPL_APPLICATION = 4;
constexpr Tpl TPL_CALLBACK = 8;
constexpr Tpl TPL_NOTIFY = 16;
constexpr Tpl TPL_HIGH_LEVEL = 31;

constexpr uint32_t EVT_TIMER = 0x80000000;
constexpr uint32_t EVT_RUNTIME = 0x40000000;
constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100;
constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200;
// A combined value, not a single bit: 0x201 is EVT_NOTIFY_SIGNAL (0x200) plus 1. Test it by
// comparing the whole value, because a mask test would also match ordinary signal events.
constexpr uint32_t EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
constexpr uint32_t EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

constexpr uint32_t OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
constexpr uint32_t OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
constexpr uint32_t OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr uint32_t OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
constexpr uint32_t OPEN_PROTOCOL_BY_DRIVER = 0x10;
constexpr uint32_t OPEN_PROTOCOL_EXCLUSIVE = 0x20;

using EventNotify = void (*)(Event event, void *context);

struct OpenProtocolInformationEntry {
  Handle agent_handle;
  Handle controller_handle;
  uint32_t attributes;
  uint32_t open_count;
};

// On 32-bit ARM, slot n lies at 24 + 4n, after the 24-byte header. Inserting, dropping or
// reordering a member sends later calls to the wrong service, so unused services keep their places
// too.
struct BootServices {
  TableHeader hdr;

  // Task priority
  Tpl (*raise_tpl)(Tpl new_tpl);
  void (*restore_tpl)(Tpl old_tpl);

  // Memory
  Status (*allocate_pages)(AllocateType type, MemoryType memory_type, Uintn pages, PhysicalAddress *memory);
  Status (*free_pages)(PhysicalAddress memory, Uintn pages);
  // memory_map_size is in and out: buffer capacity going in, bytes used or needed coming back.
  // Step through the result by descriptor_size, not sizeof(MemoryDescriptor), and keep map_key for
  // exit_boot_services.
  Status (*get_memory_map)(Uintn *memory_map_size, MemoryDescriptor *memory_map, Uintn *map_key,
                           Uintn *descriptor_size, uint32_t *descriptor_version);
  Status (*allocate_pool)(MemoryType pool_type, Uintn size, void **buffer);
  Status (*free_pool)(void *buffer);

  // Events and timers
  Status (*create_event)(uint32_t type, Tpl notify_tpl, EventNotify notify_function, void *notify_context,
                         Event *event);
  // trigger_time counts units of 100 ns, so 10 ms is 100000; stall takes microseconds instead.
  Status (*set_timer)(Event event, TimerDelay type, uint64_t trigger_time);
  Status (*wait_for_event)(Uintn number_of_events, Event *events, Uintn *index);
  Status (*signal_event)(Event event);
  Status (*close_event)(Event event);
  Status (*check_event)(Event event);

  // Protocol handlers
  Status (*install_protocol_interface)(Handle *handle, const Guid *protocol, InterfaceType interface_type,
                                       void *interface);
  Status (*reinstall_protocol_interface)(Handle handle, const Guid *protocol, void *old_interface,
                                         void *new_interface);
  Status (*uninstall_protocol_interface)(Handle handle, const Guid *protocol, void *interface);
  Status (*handle_protocol)(Handle handle, const Guid *protocol, void **interface);
  // Slot 17, at offset 24 + 17 * 4 = 92. It is never called, but it keeps register_protocol_notify
  // and everything after it in place.
  void *reserved;
  Status (*register_protocol_notify)(const Guid *protocol, Event event, void **registration);
  // buffer_size is in bytes, not handles. set_up_screen probes with size 0 and a null buffer:
  // BUFFER_TOO_SMALL means at least one handle matches, and the size returned is what the second
  // step needs.
  Status (*locate_handle)(LocateSearchType search_type, const Guid *protocol, void *search_key,
                          Uintn *buffer_size, Handle *buffer);
  Status (*locate_device_path)(const Guid *protocol, DevicePathProtocol **device_path, Handle *device);
  // The firmware keeps the pointer and does not copy the table, so the block must stay allocated
  // once installed. The event log and memreserve code free theirs only when this call fails. A
  // null table removes the entry for that GUID.
  Status (*install_configuration_table)(const Guid *guid, void *table);

  // Images
  Status (*load_image)(Boolean boot_policy, Handle parent_image_handle, DevicePathProtocol *device_path,
                       void *source_buffer, Uintn source_size, Handle *image_handle);
  Status (*start_image)(Handle image_handle, Uintn *exit_data_size, Char16 **exit_data);
  Status (*exit)(Handle image_handle, Status exit_status, Uintn exit_data_size, Char16 *exit_data);
  Status (*unload_image)(Handle image_handle);
  // map_key must belong to the current memory map; any allocation in between makes it stale and
  // the call fails. Even after a failure only the memory allocation services may be used, which is
  // why the entry road records the attempt in exit_called.
  Status (*exit_boot_services)(Handle image_handle, Uintn map_key);

  // Miscellaneous
  Status (*get_next_monotonic_count)(uint64_t *count);
  Status (*stall)(Uintn microseconds);
  // The timeout is in seconds, and 0 turns the watchdog off. Under the AAPCS the 64-bit code needs
  // an even register pair, so timeout goes in r0, r1 is skipped and watchdog_code takes r2 and r3.
  Status (*set_watchdog_timer)(Uintn timeout, uint64_t watchdog_code, Uintn data_size, Char16 *watchdog_data);

  // Driver support
  Status (*connect_controller)(Handle controller_handle, Handle *driver_image_handle,
                               DevicePathProtocol *remaining_device_path, Boolean recursive);
  Status (*disconnect_controller)(Handle controller_handle, Handle driver_image_handle, Handle child_handle);

  // Open and close protocol
  Status (*open_protocol)(Handle handle, const Guid *protocol, void **interface, Handle agent_handle,
                          Handle controller_handle, uint32_t attributes);
  Status (*close_protocol)(Handle handle, const Guid *protocol, Handle agent_handle, Handle controller_handle);
  Status (*open_protocol_information)(Handle handle, const Guid *protocol,
                                      OpenProtocolInformationEntry **entry_buffer, Uintn *entry_count);

  // Library
  Status (*protocols_per_handle)(Handle handle, Guid ***protocol_buffer, Uintn *protocol_buffer_count);
  // Unlike locate_handle, this allocates the array itself; the caller releases it with free_pool.
  Status (*locate_handle_buffer)(LocateSearchType search_type, const Guid *protocol, void *search_key,
                                 Uintn *no_handles, Handle **buffer);
  Status (*locate_protocol)(const Guid *protocol, void *registration, void **interface);
  // The variable arguments are pairs of GUID pointer and interface pointer, ended by a null. Pass
  // nullptr, not 0, as a plain 0 is only int-sized on a 64-bit host.
  Status (*install_multiple_protocol_interfaces)(Handle *handle, ...);
  Status (*uninstall_multiple_protocol_interfaces)(Handle handle, ...);

  // CRC
  Status (*calculate_crc32)(const void *data, Uintn data_size, uint32_t *crc32);

  // Memory utilities
  void (*copy_mem)(void *destination, const void *source, Uintn length);
  // Size comes before value, the reverse of memset; swapped arguments still compile.
  void (*set_mem)(void *buffer, Uintn size, uint8_t value);

  Status (*create_event_ex)(uint32_t type, Tpl notify_tpl, EventNotify notify_function, const void *notify_context,
                            const Guid *event_group, Event *event);
};

// ---- Runtime services ---------------------------------------------------------

constexpr uint64_t RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

constexpr uint32_t VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Valid only together with VARIABLE_BOOTSERVICE_ACCESS.
constexpr uint32_t VARIABLE_RUNTIME_ACCESS = 0x4;

enum class ResetType : uint32_t { COLD = 0, WARM = 1, SHUTDOWN = 2, PLATFORM_SPECIFIC = 3 };

struct CapsuleHeader {
  Guid capsule_guid;
  uint32_t header_size;
  uint32_t flags;
  uint32_t capsule_image_size;
};

// Fourteen services follow the header, matching the 14 bits of the mask 0x3fff with which
// decide_runtime_mapping reads the supported set.
struct RuntimeServices {
  TableHeader hdr;

  // Time
  Status (*get_time)(Time *time, TimeCapabilities *capabilities);
  Status (*set_time)(Time *time);
  Status (*get_wakeup_time)(Boolean *enabled, Boolean *pending, Time *time);
  Status (*set_wakeup_time)(Boolean enable, Time *time);

  // Virtual memory
  Status (*set_virtual_address_map)(Uintn memory_map_size, Uintn descriptor_size, uint32_t descriptor_version,
                                    MemoryDescriptor *virtual_map);
  Status (*convert_pointer)(Uintn debug_disposition, void **address);

  // Variables
  Status (*get_variable)(const Char16 *variable_name, const Guid *vendor_guid, uint32_t *attributes,
                         Uintn *data_size, void *data);
  Status (*get_next_variable_name)(Uintn *variable_name_size, Char16 *variable_name, Guid *vendor_guid);
  // A data_size of 0 deletes the variable, unless an append is requested.
  Status (*set_variable)(const Char16 *variable_name, const Guid *vendor_guid, uint32_t attributes,
                         Uintn data_size, const void *data);

  // Miscellaneous
  Status (*get_next_high_monotonic_count)(uint32_t *high_count);
  // Returns void because control does not come back to the caller.
  void (*reset_system)(ResetType reset_type, Status reset_status, Uintn data_size, void *reset_data);

  // Capsules
  Status (*update_capsule)(CapsuleHeader **capsule_header_array, Uintn capsule_count,
                           PhysicalAddress scatter_gather_list);
  Status (*query_capsule_capabilities)(CapsuleHeader **capsule_header_array, Uintn capsule_count,
                                       uint64_t *maximum_capsule_size, ResetType *reset_type);

  // Variable storage
  Status (*query_variable_info)(uint32_t attributes, uint64_t *maximum_variable_storage_size,
                                uint64_t *remaining_variable_storage_size, uint64_t *maximum_variable_size);
};

// ---- System table -------------------------------------------------------------

constexpr uint64_t SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"

struct ConfigurationTable {
  Guid vendor_guid;
  void *vendor_table;
};

// Worked 32-bit offsets: header 0 to 23, vendor 24, revision 28, then a pointer-sized member every
// 4 bytes, which puts con_out at 44, boot_services at 60 and the end at 72.
struct SystemTable {
  TableHeader hdr;
  const Char16 *firmware_vendor;
  uint32_t firmware_revision;
  Handle console_in_handle;
  SimpleTextInputProtocol *con_in;
  Handle console_out_handle;
  SimpleTextOutputProtocol *con_out;
  Handle standard_error_handle;
  SimpleTextOutputProtocol *std_err;
  RuntimeServices *runtime_services;
  BootServices *boot_services;
  // Counts entries, not bytes. Installing a table can change both this and configuration_table, so
  // read them afresh for each search.
  Uintn number_of_table_entries;
  ConfigurationTable *configuration_table;
};

#if UINTPTR_MAX == 0xffffffffu
// Checked only where pointers are 32 bits wide; a 64-bit host build skips them. They catch an
// added or missing slot, but two function pointers swapped between checked offsets still pass.
static_assert(sizeof(SystemTable) == 72);
static_assert(offsetof(SystemTable, con_out) == 44);
static_assert(offsetof(SystemTable, boot_services) == 60);
static_assert(sizeof(BootServices) == 24 + 44 * 4);
static_assert(offsetof(BootServices, allocate_pool) == 24 + 5 * 4);
static_assert(offsetof(BootServices, exit_boot_services) == 24 + 26 * 4);
static_assert(offsetof(BootServices, locate_protocol) == 24 + 37 * 4);
static_assert(sizeof(RuntimeServices) == 24 + 14 * 4);
static_assert(offsetof(RuntimeServices, get_variable) == 24 + 6 * 4);
static_assert(sizeof(ConfigurationTable) == 20);
static_assert(sizeof(SimpleTextOutputProtocol) == 40);
#endif

}  // namespace efi
