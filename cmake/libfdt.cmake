# libfdt as the image uses it: the read-only functions for the memory-start
# check, and the writing ones the firmware stub builds its final tree with
# (fdt_sw.c and fdt_empty_tree.c for a new empty tree, fdt_wip.c for
# fdt_setprop_inplace). Left out: fdt_strerror.c, whose table of string
# pointers would put absolute addresses into the image, fdt_overlay.c and
# fdt_addresses.c, which nothing calls.
set(TOVIX_LIBFDT_SOURCES
  ${LIBFDT_DIR}/fdt.c
  ${LIBFDT_DIR}/fdt_ro.c
  ${LIBFDT_DIR}/fdt_rw.c
  ${LIBFDT_DIR}/fdt_wip.c
  ${LIBFDT_DIR}/fdt_sw.c
  ${LIBFDT_DIR}/fdt_empty_tree.c)

# libfdt_env.h is the project's own; libfdt's sources include it by name.
set(TOVIX_LIBFDT_INCLUDES ${LIBFDT_DIR} ${CMAKE_SOURCE_DIR}/boot/fdt)

# libfdt's bounds checks on a tag's end (an int offset plus a length word the
# tree gives) hold only if int arithmetic wraps, which C leaves undefined; a
# hostile tree reaches that overflow, so the compiler is told that it wraps.
set(TOVIX_LIBFDT_FLAGS -fwrapv)

# The same sources built natively, for the host tests. The environment header
# reaches lib/string.h from the source root, and the string routines of
# tovix_host_lib take the C library's place as they do in the image.
if(NOT CMAKE_CROSSCOMPILING AND NOT TOVIX_FUZZ)
  add_library(tovix_host_libfdt STATIC ${TOVIX_LIBFDT_SOURCES})
  target_include_directories(tovix_host_libfdt PUBLIC ${TOVIX_LIBFDT_INCLUDES} ${CMAKE_SOURCE_DIR})
  target_compile_options(tovix_host_libfdt PRIVATE -fno-builtin -w ${TOVIX_LIBFDT_FLAGS})
  target_link_libraries(tovix_host_libfdt PUBLIC tovix_host_lib)
endif()
