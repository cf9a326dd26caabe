# Host build: the image's own code compiled natively for the tests, the
# tools and the benchmarks.
enable_testing()
find_package(GTest REQUIRED)

# The target build whose images and test kernels the tests use: by default
# the "target" directory beside this build's, as the presets and the
# Makefile lay them out.
cmake_path(GET CMAKE_BINARY_DIR PARENT_PATH tovix_builds)
set(TOVIX_TARGET_BUILD "${tovix_builds}/target" CACHE PATH
    "The target build whose images the emulator tests boot")
if(NOT EXISTS "${TOVIX_TARGET_BUILD}/CMakeCache.txt")
  message(FATAL_ERROR "no target build in '${TOVIX_TARGET_BUILD}': configure and build it first "
          "(cmake --preset target && cmake --build --preset target), or name it with -DTOVIX_TARGET_BUILD=DIR")
endif()

# Timeouts and labels: every test ends in bounded time, so a hang fails it
# instead of stalling the run, and carries a label that ctest -L selects by
# (host: the tests on the host, qemu: the boots under QEMU, with aavmf and
# uboot for those under that firmware, fuzz: the short fuzz runs).
set(TOVIX_TEST_TIMEOUT 300 CACHE STRING "Seconds a test may run when it sets no timeout of its own")
set(TOVIX_UNIT_TEST_TIMEOUT 60 CACHE STRING "Seconds each host unit test may run")

# tovix_unit_tests(EXECUTABLE [gtest_discover_tests arguments]): the
# GoogleTest cases of EXECUTABLE as tests labelled host.
function(tovix_unit_tests executable)
  gtest_discover_tests(${executable} ${ARGN} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS host TIMEOUT ${TOVIX_UNIT_TEST_TIMEOUT})
endfunction()

# tovix_test_defaults(LABEL): at the end of the calling directory, each test
# it added without a timeout gets TOVIX_TEST_TIMEOUT, and without labels
# LABEL.
function(tovix_test_defaults label)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tovix_apply_test_defaults [[${label}]])")
endfunction()
function(tovix_apply_test_defaults label)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${TOVIX_TEST_TIMEOUT})
    endif()
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set_tests_properties(${test} PROPERTIES LABELS ${label})
    endif()
  endforeach()
endfunction()

# The string routines replace the C library's in any binary they are linked
# into; compiled without builtins so their loops stay loops.
add_library(tovix_host_lib STATIC ${TOVIX_LIB_SOURCES})
target_include_directories(tovix_host_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tovix_host_lib PRIVATE -fno-builtin -fno-tree-loop-distribute-patterns)

# The tree checks, on libfdt as the image has it.
add_library(tovix_host_tree_check STATIC ${TOVIX_TREE_CHECK_SOURCES})
target_link_libraries(tovix_host_tree_check PUBLIC tovix_host_libfdt)

# The decompressor driver with XZ Embedded, as the image has them.
add_library(tovix_host_boot STATIC ${TOVIX_BOOT_CXX_SOURCES} ${TOVIX_XZ_SOURCES})
target_include_directories(tovix_host_boot PUBLIC
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${TOVIX_XZ_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_link_libraries(tovix_host_boot PUBLIC tovix_host_tree_check tovix_host_libfdt tovix_host_lib)

# The stub's host tests run with the undefined-behaviour checks, each fault
# ending its test; the benchmarks' programs are built without them. (The
# address sanitizer cannot run them: the test firmware maps the emulated
# physical memory at its own addresses, where the sanitizer keeps its own.)
add_library(tovix_undefined_checks INTERFACE)
target_compile_options(tovix_undefined_checks INTERFACE -fsanitize=undefined -fno-sanitize-recover=undefined)
target_link_options(tovix_undefined_checks INTERFACE -fsanitize=undefined)

add_subdirectory(tests/host)
add_subdirectory(tests/qemu)
add_subdirectory(tests/tools)

# The decoder benchmark's host program (tools/bench runs it): the decoder,
# its environment and the string routines compiled with the image's own
# optimisation (the build type's -O3 is overridden), so that its figure
# describes the image's decoder.
add_library(tovix_bench_boot STATIC ${TOVIX_LIB_SOURCES} ${TOVIX_BOOT_CXX_SOURCES} ${TOVIX_XZ_SOURCES})
target_include_directories(tovix_bench_boot PUBLIC
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${TOVIX_XZ_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_compile_options(tovix_bench_boot PRIVATE ${TOVIX_SPEED_FLAGS})
target_link_libraries(tovix_bench_boot PUBLIC tovix_host_tree_check tovix_host_libfdt)
add_executable(unpack-bench tools/unpack_bench.cpp tests/host/data_section_fixture.cpp)
target_link_libraries(unpack-bench PRIVATE tovix_bench_boot)
# The formatter benchmark, and the stub's fuzz targets (built with clang).
include(tools/format_bench.cmake)
add_subdirectory(tests/fuzz)

# The reference for the decoder benchmark: XZ Embedded on the C library alone.
add_executable(bare-unpack-bench tools/bare_xz/bare_unpack_bench.c ${TOVIX_XZ_SOURCES})
target_include_directories(bare-unpack-bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/bare_xz ${CMAKE_SOURCE_DIR} ${TOVIX_XZ_DIR})
