# Fuzz build: the image's own code compiled with clang for libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer, each fault ending the run.
# tests/fuzz/run configures it (the "fuzz" preset) and runs the targets.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (libFuzzer): configure it with the \"fuzz\" preset")
endif()

set(CMAKE_C_STANDARD 11)
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)

# The sanitizers above cover everything; the test firmware asks for these.
add_library(tovix_undefined_checks INTERFACE)

add_subdirectory(tests/firmware)

# libfdt as cmake/libfdt.cmake builds it, for both kinds of target.
add_library(tovix_fuzz_libfdt OBJECT ${TOVIX_LIBFDT_SOURCES})
target_include_directories(tovix_fuzz_libfdt PUBLIC ${TOVIX_LIBFDT_INCLUDES} ${CMAKE_SOURCE_DIR})
target_compile_options(tovix_fuzz_libfdt PRIVATE -fno-builtin -w ${TOVIX_LIBFDT_FLAGS})

# The stub's targets: its sources as the image has them, less the entry
# point, on the test firmware and the C library's string routines. An
# archive, so that each target links only the objects it needs.
set(tovix_fuzz_stub_sources ${TOVIX_STUB_SOURCES})
list(REMOVE_ITEM tovix_fuzz_stub_sources stub/entry_road.cpp)
add_library(tovix_fuzz_stub STATIC ${tovix_fuzz_stub_sources} ${TOVIX_TREE_CHECK_SOURCES}
            tests/host/stub/data_section.cpp tests/fuzz/overflow_report.cpp)
target_include_directories(tovix_fuzz_stub PUBLIC ${CMAKE_SOURCE_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_link_libraries(tovix_fuzz_stub PUBLIC tovix_test_firmware)

# The raw path's targets: the decompressor driver, the memory-start check
# and XZ Embedded on the image's own string routines, all linked.
add_library(tovix_fuzz_boot OBJECT ${TOVIX_LIB_SOURCES} ${TOVIX_TREE_CHECK_SOURCES} ${TOVIX_BOOT_CXX_SOURCES} ${TOVIX_XZ_SOURCES}
            tests/host/data_section_fixture.cpp)
target_include_directories(tovix_fuzz_boot PUBLIC
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${XZ_EMBEDDED_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_compile_options(tovix_fuzz_boot PRIVATE -fno-builtin)
# Without the image's XZ flags (cmake/sources.cmake), which are GCC's.
set_source_files_properties(${TOVIX_XZ_SOURCES} PROPERTIES COMPILE_OPTIONS -w)

add_subdirectory(tests/fuzz)
