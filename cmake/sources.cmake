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

# XZ Embedded with the image's patches (cmake/xz_patches.cmake): TOVIX_XZ_DIR.
include(${CMAKE_SOURCE_DIR}/cmake/xz_patches.cmake)
set(TOVIX_XZ_SOURCES
  ${TOVIX_XZ_DIR}/xz_dec_stream.c
  ${TOVIX_XZ_DIR}/xz_dec_lzma2.c
  ${TOVIX_XZ_DIR}/xz_dec_bcj.c)

# The decoder's optimisation, in one place for the image and for the host
# decoder benchmark, so that the benchmark's figure describes the image. The
# decoder is nearly all of a boot's instructions. Figures: the guest's
# instructions per decompressed byte of real ARM code (tools/bench), 72.1
# with everything at -O2 and a CRC-32 of a byte per table pass.
# - TOVIX_SPEED_FLAGS: the driver, heap, CRC and string routines (the code a
#   boot runs once is built for size on top, see cmake/target.cmake). -O3 with
#   unrolled loops gains nothing here and costs 2.6 KiB.
set(TOVIX_SPEED_FLAGS -O2 -fno-builtin -fno-tree-loop-distribute-patterns)
# - TOVIX_XZ_FLAGS: XZ Embedded. -O3 takes the match copy into the LZMA
#   loop, among others (-14 %); unrolled loops 2 % more, mostly in the ARM
#   branch converter. Without the scheduling pass before register
#   allocation, which stretches the LZMA loop's live ranges into spills,
#   -2.5 %; the length decoder inlined into that loop as well (larger
#   inlining limits) -1.2 %; live ranges shrunk and no code sunk -0.7 %.
#   Tried and dropped: -ftracer (+2 %), store motion (+1.4 %), -fipa-pta,
#   unrolling all loops and other register-allocator settings (no gain).
set(TOVIX_XZ_FLAGS -O3 -funroll-loops -fno-schedule-insns
    --param=max-inline-insns-auto=200 --param=max-inline-insns-single=1000
    -flive-range-shrinkage -fno-tree-sink -fno-tree-loop-vectorize)
# The dependencies are compiled as they are; their own warnings are theirs.
set_source_files_properties(${TOVIX_XZ_SOURCES} PROPERTIES COMPILE_OPTIONS "-w;${TOVIX_XZ_FLAGS}")

# The firmware stub; its later pieces add themselves in stub/sources.cmake.
set(TOVIX_STUB_SOURCES stub/entry_road.cpp)
include(${CMAKE_SOURCE_DIR}/stub/sources.cmake)
# The processor-register reads; host tests link their own.
set(TOVIX_STUB_TARGET_SOURCES stub/cpu_registers_arm.cpp)

# libfdt: TOVIX_LIBFDT_SOURCES and TOVIX_LIBFDT_INCLUDES.
include(${CMAKE_SOURCE_DIR}/cmake/libfdt.cmake)
