# Host build: the image's own code compiled natively for the tests, the
# tools and the benchmarks.
enable_testing()
find_package(GTest REQUIRED)

set(TOVIX_TARGET_BUILD "${CMAKE_SOURCE_DIR}/build/target" CACHE PATH
    "The target build whose images the emulator tests boot")

# The string routines replace the C library's in any binary they are linked
# into; compiled without builtins so their loops stay loops.
add_library(tovix_host_lib STATIC ${TOVIX_LIB_SOURCES})
target_include_directories(tovix_host_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tovix_host_lib PRIVATE -fno-builtin -fno-tree-loop-distribute-patterns)

# The decompressor driver with XZ Embedded, as the image has them.
add_library(tovix_host_boot STATIC ${TOVIX_BOOT_CXX_SOURCES} ${TOVIX_XZ_SOURCES})
target_include_directories(tovix_host_boot PUBLIC
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${TOVIX_XZ_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_link_libraries(tovix_host_boot PUBLIC tovix_host_libfdt tovix_host_lib)

# The stub's host tests run with the undefined-behaviour checks, each fault
# ending its test; the benchmarks' programs are built without them. (The
# address sanitizer cannot run them: the test firmware maps the emulated
# physical memory at its own addresses, where the sanitizer keeps its own.)
add_library(tovix_undefined_checks INTERFACE)
target_compile_options(tovix_undefined_checks INTERFACE -fsanitize=undefined -fno-sanitize-recover=undefined)
target_link_options(tovix_undefined_checks INTERFACE -fsanitize=undefined)

add_subdirectory(tests/host)
add_subdirectory(tests/qemu)

# The decoder benchmark's host program (tools/bench runs it): the decoder,
# its environment and the string routines compiled with the image's own
# optimisation (the build type's -O3 is overridden), so that its figure
# describes the image's decoder.
add_library(tovix_bench_boot STATIC ${TOVIX_LIB_SOURCES} ${TOVIX_BOOT_CXX_SOURCES} ${TOVIX_XZ_SOURCES})
target_include_directories(tovix_bench_boot PUBLIC
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${TOVIX_XZ_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_compile_options(tovix_bench_boot PRIVATE ${TOVIX_SPEED_FLAGS})
target_link_libraries(tovix_bench_boot PUBLIC tovix_host_libfdt)
add_executable(unpack-bench tools/unpack_bench.cpp tests/host/data_section_fixture.cpp)
target_link_libraries(unpack-bench PRIVATE tovix_bench_boot)
# The formatter benchmark, and the stub's fuzz targets (built with clang).
include(tools/format_bench.cmake)
add_subdirectory(tests/fuzz)

# The reference for the decoder benchmark: XZ Embedded on the C library alone.
add_executable(bare-unpack-bench tools/bare_xz/bare_unpack_bench.c ${TOVIX_XZ_SOURCES})
target_include_directories(bare-unpack-bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/bare_xz ${CMAKE_SOURCE_DIR} ${TOVIX_XZ_DIR})
