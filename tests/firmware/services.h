// Every service of the test firmware, by name: the boot services, the runtime
// services and the members of the protocols it implements. Failures are
// injected and calls are counted per service.
#pragma once

#include <cstdint>

namespace test_firmware {

enum class Service : uint32_t {
  // Boot services
  RAISE_TPL,
  RESTORE_TPL,
  ALLOCATE_PAGES,
  FREE_PAGES,
  GET_MEMORY_MAP,
  ALLOCATE_POOL,
  FREE_POOL,
  CREATE_EVENT,
  SET_TIMER,
  WAIT_FOR_EVENT,
  SIGNAL_EVENT,
  CLOSE_EVENT,
  CHECK_EVENT,
  INSTALL_PROTOCOL_INTERFACE,
  REINSTALL_PROTOCOL_INTERFACE,
  UNINSTALL_PROTOCOL_INTERFACE,
  HANDLE_PROTOCOL,
  REGISTER_PROTOCOL_NOTIFY,
  LOCATE_HANDLE,
  LOCATE_DEVICE_PATH,
  INSTALL_CONFIGURATION_TABLE,
  LOAD_IMAGE,
  START_IMAGE,
  EXIT,
  UNLOAD_IMAGE,
  EXIT_BOOT_SERVICES,
  GET_NEXT_MONOTONIC_COUNT,
  STALL,
  SET_WATCHDOG_TIMER,
  CONNECT_CONTROLLER,
  DISCONNECT_CONTROLLER,
  OPEN_PROTOCOL,
  CLOSE_PROTOCOL,
  OPEN_PROTOCOL_INFORMATION,
  PROTOCOLS_PER_HANDLE,
  LOCATE_HANDLE_BUFFER,
  LOCATE_PROTOCOL,
  INSTALL_MULTIPLE_PROTOCOL_INTERFACES,
  UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES,
  CALCULATE_CRC32,
  COPY_MEM,
  SET_MEM,
  CREATE_EVENT_EX,

  // Runtime services
  GET_TIME,
  SET_TIME,
  GET_WAKEUP_TIME,
  SET_WAKEUP_TIME,
  SET_VIRTUAL_ADDRESS_MAP,
  CONVERT_POINTER,
  GET_VARIABLE,
  GET_NEXT_VARIABLE_NAME,
  SET_VARIABLE,
  GET_NEXT_HIGH_MONOTONIC_COUNT,
  RESET_SYSTEM,
  UPDATE_CAPSULE,
  QUERY_CAPSULE_CAPABILITIES,
  QUERY_VARIABLE_INFO,

  // Simple text output (ConOut and StdErr)
  TEXT_RESET,
  OUTPUT_STRING,
  TEST_STRING,
  TEXT_QUERY_MODE,
  TEXT_SET_MODE,
  SET_ATTRIBUTE,
  CLEAR_SCREEN,
  SET_CURSOR_POSITION,
  ENABLE_CURSOR,

  // Simple text input (ConIn)
  INPUT_RESET,
  READ_KEY_STROKE,

  // PCI I/O
  PCI_IO_PCI_READ,
  PCI_IO_PCI_WRITE,
  PCI_IO_GET_LOCATION,
  PCI_IO_OTHER,  // any member the test firmware lacks

  // Load File 2
  LOAD_FILE2_LOAD_FILE,

  // Simple File System and File
  SIMPLE_FILE_SYSTEM_OPEN_VOLUME,
  FILE_OPEN,
  FILE_CLOSE,
  FILE_READ,
  FILE_GET_INFO,
  FILE_OTHER,  // any member the test firmware lacks

  // Random numbers
  RNG_GET_INFO,
  RNG_GET_RNG,

  // TCG2
  TCG2_GET_EVENT_LOG,
  TCG2_OTHER,  // any member the test firmware lacks

  // Graphics output
  GRAPHICS_QUERY_MODE,
  GRAPHICS_SET_MODE,
  GRAPHICS_BLT,

  COUNT
};

constexpr uint32_t SERVICE_COUNT = static_cast<uint32_t>(Service::COUNT);

// The name of the service as the UEFI specification writes it.
const char *service_name(Service service);

}  // namespace test_firmware
