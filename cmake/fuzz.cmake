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
add_library(tovix_fuzz_boot OBJECT ${TOVIX_LIB_SOURCES} ${TOVIX_TREE_CHECK_SOURCES} ${TOVIX_BOOT_CXX_SOURCES}
            ${TOVIX_XZ_SOURCES} tests/host/data_section_fixture.cpp)
target_include_directories(tovix_fuzz_boot PUBLIC
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${TOVIX_XZ_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_compile_options(tovix_fuzz_boot PRIVATE -fno-builtin)
# Without the image's XZ flags (cmake/sources.cmake), which are GCC's.
set_source_files_properties(${TOVIX_XZ_SOURCES} PROPERTIES COMPILE_OPTIONS -w)

# The differential target's two decoders: the patched XZ Embedded and
# Debian's sources as they are, both with every decoding mode and renamed
# apart (tests/host/xz_equality/xz_config.h), and the code that runs and
# compares them. The comparison's own code gets no coverage, and the
# decoders no comparison tracing: either would only slow the runs.
foreach(build IN ITEMS pristine patched)
  if(build STREQUAL pristine)
    set(dir ${XZ_EMBEDDED_DIR})
  else()
    set(dir ${TOVIX_XZ_DIR})
  endif()
  # Object libraries of their own, so the sources take their own flags
  # here rather than tovix_fuzz_boot's.
  add_library(tovix_fuzz_xz_${build} OBJECT ${dir}/xz_dec_stream.c ${dir}/xz_dec_lzma2.c ${dir}/xz_dec_bcj.c)
  target_include_directories(tovix_fuzz_xz_${build} PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/host/xz_equality ${CMAKE_SOURCE_DIR} ${dir})
  target_compile_definitions(tovix_fuzz_xz_${build} PRIVATE XZ_SYMBOL_PREFIX=${build}_)
  target_compile_options(tovix_fuzz_xz_${build} PRIVATE -w -fno-sanitize-coverage=trace-cmp)
endforeach()
add_library(tovix_fuzz_xz_equality STATIC tests/host/xz_equality/decoders.cpp)
target_include_directories(tovix_fuzz_xz_equality PUBLIC ${CMAKE_SOURCE_DIR} ${XZ_EMBEDDED_DIR})
target_compile_options(tovix_fuzz_xz_equality PRIVATE
  -fno-sanitize-coverage=trace-pc-guard,inline-8bit-counters,pc-table,trace-cmp)
target_link_libraries(tovix_fuzz_xz_equality PUBLIC tovix_fuzz_xz_pristine tovix_fuzz_xz_patched)

add_subdirectory(tests/fuzz)
