// Service names for failure and call reports.
#include "tests/firmware/services.h"

namespace test_firmware {

// Returns a string literal, which lives as long as the program, so the caller may keep the pointer
// and must not free it. A new service needs a case here to be reported by name.
const char *service_name(Service service) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a service added without a name. The result does not depend on the numeric order of the
  // enumerators.
  switch (service) {
    // From here to CreateEventEx the names are boot services, spelled as in the UEFI specification
    // and without a prefix.
    case Service::RAISE_TPL: return "RaiseTPL";
    case Service::RESTORE_TPL: return "RestoreTPL";
    case Service::ALLOCATE_PAGES: return "AllocatePages";
    case Service::FREE_PAGES: return "FreePages";
    case Service::GET_MEMORY_MAP: return "GetMemoryMap";
    case Service::ALLOCATE_POOL: return "AllocatePool";
    case Service::FREE_POOL: return "FreePool";
    case Service::CREATE_EVENT: return "CreateEvent";
    case Service::SET_TIMER: return "SetTimer";
    case Service::WAIT_FOR_EVENT: return "WaitForEvent";
    case Service::SIGNAL_EVENT: return "SignalEvent";
    case Service::CLOSE_EVENT: return "CloseEvent";
    case Service::CHECK_EVENT: return "CheckEvent";
    case Service::INSTALL_PROTOCOL_INTERFACE: return "InstallProtocolInterface";
    case Service::REINSTALL_PROTOCOL_INTERFACE: return "ReinstallProtocolInterface";
    case Service::UNINSTALL_PROTOCOL_INTERFACE: return "UninstallProtocolInterface";
    // The name reported for calls that enter through handle_protocol in the handle database;
    // LocateHandle and DisconnectController below belong to its other two services.
    case Service::HANDLE_PROTOCOL: return "HandleProtocol";
    case Service::REGISTER_PROTOCOL_NOTIFY: return "RegisterProtocolNotify";
    case Service::LOCATE_HANDLE: return "LocateHandle";
    case Service::LOCATE_DEVICE_PATH: return "LocateDevicePath";
    case Service::INSTALL_CONFIGURATION_TABLE: return "InstallConfigurationTable";
    case Service::LOAD_IMAGE: return "LoadImage";
    case Service::START_IMAGE: return "StartImage";
    case Service::EXIT: return "Exit";
    case Service::UNLOAD_IMAGE: return "UnloadImage";
    case Service::EXIT_BOOT_SERVICES: return "ExitBootServices";
    case Service::GET_NEXT_MONOTONIC_COUNT: return "GetNextMonotonicCount";
    case Service::STALL: return "Stall";
    case Service::SET_WATCHDOG_TIMER: return "SetWatchdogTimer";
    case Service::CONNECT_CONTROLLER: return "ConnectController";
    case Service::DISCONNECT_CONTROLLER: return "DisconnectController";
    case Service::OPEN_PROTOCOL: return "OpenProtocol";
    case Service::CLOSE_PROTOCOL: return "CloseProtocol";
    case Service::OPEN_PROTOCOL_INFORMATION: return "OpenProtocolInformation";
    case Service::PROTOCOLS_PER_HANDLE: return "ProtocolsPerHandle";
    // A separate service from LocateHandle, with a name of its own, so a report does not confuse
    // the two.
    case Service::LOCATE_HANDLE_BUFFER: return "LocateHandleBuffer";
    case Service::LOCATE_PROTOCOL: return "LocateProtocol";
    case Service::INSTALL_MULTIPLE_PROTOCOL_INTERFACES: return "InstallMultipleProtocolInterfaces";
    case Service::UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES: return "UninstallMultipleProtocolInterfaces";
    case Service::CALCULATE_CRC32: return "CalculateCrc32";
    case Service::COPY_MEM: return "CopyMem";
    case Service::SET_MEM: return "SetMem";
    case Service::CREATE_EVENT_EX: return "CreateEventEx";
    // From here to QueryVariableInfo the names are runtime services, which UEFI keeps in a
    // different table from the boot services above.
    case Service::GET_TIME: return "GetTime";
    case Service::SET_TIME: return "SetTime";
    case Service::GET_WAKEUP_TIME: return "GetWakeupTime";
    case Service::SET_WAKEUP_TIME: return "SetWakeupTime";
    case Service::SET_VIRTUAL_ADDRESS_MAP: return "SetVirtualAddressMap";
    case Service::CONVERT_POINTER: return "ConvertPointer";
    case Service::GET_VARIABLE: return "GetVariable";
    case Service::GET_NEXT_VARIABLE_NAME: return "GetNextVariableName";
    case Service::SET_VARIABLE: return "SetVariable";
    case Service::GET_NEXT_HIGH_MONOTONIC_COUNT: return "GetNextHighMonotonicCount";
    case Service::RESET_SYSTEM: return "ResetSystem";
    case Service::UPDATE_CAPSULE: return "UpdateCapsule";
    case Service::QUERY_CAPSULE_CAPABILITIES: return "QueryCapsuleCapabilities";
    case Service::QUERY_VARIABLE_INFO: return "QueryVariableInfo";
    // The prefix is needed because Reset also exists on the text input protocol and QueryMode and
    // SetMode on the graphics one. Members such as OutputString, whose names are unique in this
    // list, go without it.
    case Service::TEXT_RESET: return "SimpleTextOutput.Reset";
    case Service::OUTPUT_STRING: return "OutputString";
    case Service::TEST_STRING: return "TestString";
    case Service::TEXT_QUERY_MODE: return "SimpleTextOutput.QueryMode";
    case Service::TEXT_SET_MODE: return "SimpleTextOutput.SetMode";
    case Service::SET_ATTRIBUTE: return "SetAttribute";
    case Service::CLEAR_SCREEN: return "ClearScreen";
    case Service::SET_CURSOR_POSITION: return "SetCursorPosition";
    case Service::ENABLE_CURSOR: return "EnableCursor";
    case Service::INPUT_RESET: return "SimpleTextInput.Reset";
    case Service::READ_KEY_STROKE: return "ReadKeyStroke";
    // Names the inner Pci member as well, since the PCI I/O protocol also has Read and Write under
    // Mem and Io.
    case Service::PCI_IO_PCI_READ: return "PciIo.Pci.Read";
    case Service::PCI_IO_PCI_WRITE: return "PciIo.Pci.Write";
    case Service::PCI_IO_GET_LOCATION: return "PciIo.GetLocation";
    // One enumerator stands for the fifteen members that fill_protocol leaves unimplemented, so
    // the text describes the group and a report cannot say which member was called.
    case Service::PCI_IO_OTHER: return "PciIo (a member other than Pci.Read, Pci.Write and GetLocation)";
    case Service::LOAD_FILE2_LOAD_FILE: return "LoadFile2.LoadFile";
    case Service::SIMPLE_FILE_SYSTEM_OPEN_VOLUME: return "SimpleFileSystem.OpenVolume";
    case Service::FILE_OPEN: return "File.Open";
    case Service::FILE_CLOSE: return "File.Close";
    case Service::FILE_READ: return "File.Read";
    case Service::FILE_GET_INFO: return "File.GetInfo";
    // Shared in the same way by the remaining file members, as TCG2_OTHER is for its protocol.
    case Service::FILE_OTHER: return "File (a member other than Open, Close, Read and GetInfo)";
    // This and GetRNG are reported for the two members of the random-number protocol, whose
    // GetInfo needs the prefix to differ from File.GetInfo.
    case Service::RNG_GET_INFO: return "Rng.GetInfo";
    case Service::RNG_GET_RNG: return "Rng.GetRNG";
    case Service::TCG2_GET_EVENT_LOG: return "Tcg2.GetEventLog";
    case Service::TCG2_OTHER: return "Tcg2 (a member other than GetEventLog)";
    case Service::GRAPHICS_QUERY_MODE: return "GraphicsOutput.QueryMode";
    case Service::GRAPHICS_SET_MODE: return "GraphicsOutput.SetMode";
    case Service::GRAPHICS_BLT: return "GraphicsOutput.Blt";
    // Not a service. Listing it keeps the switch complete without a default label, and it falls
    // through to the return below.
    case Service::COUNT: break;
  }
  // Also reached by a number cast to Service that matches no enumerator. The result is never null,
  // so it can be printed with %s unchecked.
  return "?";
}

}  // namespace test_firmware
