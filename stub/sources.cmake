# The firmware stub's sources, shared by the image and the host tests.
list(APPEND TOVIX_STUB_SOURCES
  stub/format.cpp
  stub/console.cpp
  stub/tokens.cpp
  stub/command_line.cpp
  stub/graphics_option.cpp)
list(APPEND TOVIX_STUB_SOURCES
  stub/memory_services.cpp
  stub/kernel_region.cpp
  stub/pci.cpp)
list(APPEND TOVIX_STUB_SOURCES
  stub/initrd.cpp
  stub/virtual_map.cpp
  stub/exit_boot_services.cpp
  stub/device_tree.cpp)
list(APPEND TOVIX_STUB_SOURCES
  stub/secure_boot.cpp
  stub/option_files.cpp)
list(APPEND TOVIX_STUB_SOURCES
  stub/random_seed.cpp
  stub/event_log.cpp
  stub/graphics_output.cpp
  stub/cpu_state.cpp)
