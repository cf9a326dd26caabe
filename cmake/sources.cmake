# The image's sources, shared by the target build and the host tests.
set(TOVIX_LIB_SOURCES lib/string.cpp)

set(TOVIX_BOOT_CXX_SOURCES
  boot/decompressor.cpp
  boot/crc32.cpp
  boot/heap.cpp
  boot/fatal.cpp
  boot/memory_start.cpp)

set(TOVIX_BOOT_TARGET_SOURCES
  boot/startup.S
  boot/cache_methods.S
  boot/hyp_stub.S
  boot/put_char.cpp
  boot/aeabi_div0.cpp
  image/boot_header.S
  image/size_table.S
  image/data_section.S)

set(TOVIX_XZ_SOURCES
  ${XZ_EMBEDDED_DIR}/xz_dec_stream.c
  ${XZ_EMBEDDED_DIR}/xz_dec_lzma2.c
  ${XZ_EMBEDDED_DIR}/xz_dec_bcj.c)
# The dependencies are compiled as they are; their own warnings are theirs.
set_source_files_properties(${TOVIX_XZ_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")

# The firmware stub; its later pieces add themselves in stub/sources.cmake.
set(TOVIX_STUB_SOURCES stub/entry_road.cpp)
include(${CMAKE_SOURCE_DIR}/stub/sources.cmake)
# The processor-register reads; host tests link their own.
set(TOVIX_STUB_TARGET_SOURCES stub/cpu_registers_arm.cpp)

# libfdt: TOVIX_LIBFDT_SOURCES and TOVIX_LIBFDT_INCLUDES.
include(${CMAKE_SOURCE_DIR}/cmake/libfdt.cmake)
