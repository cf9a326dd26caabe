# The image's sources, shared by the target build and the host tests.
set(TOVIX_LIB_SOURCES lib/string.cpp)
# The checks a tree from outside passes before libfdt walks it, shared by the
# memory-start check and the firmware stub.
set(TOVIX_TREE_CHECK_SOURCES lib/device_tree_check.cpp)

set(TOVIX_BOOT_CXX_SOURCES
  boot/decompressor.cpp
  boot/crc32.cpp
  boot/heap.cpp
  boot/fatal.cpp
  boot/memory_start.cpp
  boot/xz_index.cpp)

set(TOVIX_BOOT_TARGET_SOURCES
  boot/startup.S
  boot/cache_methods.S
  boot/hyp_stub.S
  boot/put_char.cpp
  boot/placement.cpp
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
# - TOVIX_XZ_FLAGS: XZ Embedded as patched (boot/xz/patches), 40.96 with
#   all of them; each figure is what undoing that one flag costs. -O3 rather
#   than -O2: 0.3 %. Unrolled loops: 1.3 % (596 bytes). No scheduling pass
#   before register allocation, which stretches the LZMA loop's live ranges
#   into spills: 11.7 %. The length decoder inlined into that loop (larger
#   inlining limits): 3.0 %. Live ranges shrunk: 0.2 %. No code sunk into
#   the bit decoder's branches: 3.1 %. No vectorisation (the processor
#   has no vector unit): 0.9 % for either vectoriser. No partial
#   redundancy elimination: 0.2 %, and 2.1 KiB. One register-allocation
#   region for the whole function: 0.4 %. Tried and dropped: -ftracer
#   (+2.6 %), -fno-ivopts (-0.1 % for 76 bytes), -fira-algorithm=priority
#   (+2.7 %), -fno-gcse (+0.7 %), -fno-split-paths (+3.8 %),
#   -fno-thread-jumps (+19 %); -fira-loop-pressure, -fpeel-loops,
#   -fno-if-conversion2 and -fno-schedule-insns2 change nothing; earlier,
#   store motion (+1.4 %), -fipa-pta and unrolling all loops (no gain).
set(TOVIX_XZ_FLAGS -O3 -funroll-loops -fno-schedule-insns
    --param=max-inline-insns-auto=200 --param=max-inline-insns-single=1000
    -flive-range-shrinkage -fno-tree-sink -fno-tree-vectorize -fno-tree-pre
    -fira-region=one)
# The dependencies' own warnings are theirs, in the patched copy as well.
set_source_files_properties(${TOVIX_XZ_SOURCES} PROPERTIES COMPILE_OPTIONS "-w;${TOVIX_XZ_FLAGS}")

# The firmware stub; its later pieces add themselves in stub/sources.cmake.
set(TOVIX_STUB_SOURCES stub/entry_road.cpp)
include(${CMAKE_SOURCE_DIR}/stub/sources.cmake)
# The processor-register reads; host tests link their own.
set(TOVIX_STUB_TARGET_SOURCES stub/cpu_registers_arm.cpp)

# libfdt: TOVIX_LIBFDT_SOURCES and TOVIX_LIBFDT_INCLUDES.
include(${CMAKE_SOURCE_DIR}/cmake/libfdt.cmake)
