# The image: freestanding, position independent, ARMv5TE, no floating point.
set(TOVIX_TARGET_FLAGS
  -marm -march=armv5te -mfloat-abi=soft
  -fpie -fvisibility=hidden -ffreestanding -fno-builtin -fno-common
  -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
  ${TOVIX_SPEED_FLAGS} -ffunction-sections -fdata-sections -g
  -Wall -Wextra)
set(TOVIX_TARGET_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

add_library(tovix_image_objects OBJECT
  ${TOVIX_LIB_SOURCES} ${TOVIX_TREE_CHECK_SOURCES} ${TOVIX_BOOT_CXX_SOURCES} ${TOVIX_BOOT_TARGET_SOURCES}
  ${TOVIX_STUB_SOURCES} ${TOVIX_STUB_TARGET_SOURCES} ${TOVIX_XZ_SOURCES} ${TOVIX_LIBFDT_SOURCES})
target_include_directories(tovix_image_objects PRIVATE
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/boot/xz ${TOVIX_XZ_DIR} ${TOVIX_LIBFDT_INCLUDES})
target_compile_options(tovix_image_objects PRIVATE
  ${TOVIX_TARGET_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${TOVIX_TARGET_CXX_FLAGS}>)
# Code that runs once per boot (the stub, libfdt, the tree checks, the
# memory-start and placement checks, the XZ index reader) is built for size
# and optimised across its files at the link (tools/build-image), which drops
# the arguments, branches and copies no caller needs; the decoder, its heap,
# CRC and the string routines stay built for speed (cmake/sources.cmake).
set(tovix_once_per_boot "-Os;-flto;-ffat-lto-objects")
set_source_files_properties(${TOVIX_LIBFDT_SOURCES} PROPERTIES
                            COMPILE_OPTIONS "-w;${TOVIX_LIBFDT_FLAGS};${tovix_once_per_boot}")
set_source_files_properties(${TOVIX_STUB_SOURCES} ${TOVIX_STUB_TARGET_SOURCES} ${TOVIX_TREE_CHECK_SOURCES}
                            boot/memory_start.cpp boot/placement.cpp boot/xz_index.cpp
                            PROPERTIES COMPILE_OPTIONS "${tovix_once_per_boot}")
# XZ Embedded tuned for a small in-order core, still ARMv5TE code in ARM
# state: of the tunings tried, Cortex-A5's runs the fewest instructions
# (Cortex-A15's +0.1 %, -A7's and -A9's +10 to +11 %, ARM926EJ-S's, the
# default, +11 %). Thumb code runs 30 % more instructions:
# ARMv5TE's Thumb has no conditional execution and reaches only eight
# registers in most instructions.
set_property(SOURCE ${TOVIX_XZ_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -mtune=cortex-a5)

# The test kernel that is the default payload.
add_subdirectory(tests/kernel)
add_subdirectory(tests/loader)
add_subdirectory(tests/probe)
add_subdirectory(tests/reentry)
add_subdirectory(tests/initrd_provider)

set(TOVIX_BUILD_IMAGE ${CMAKE_SOURCE_DIR}/tools/build-image)
set(TOVIX_IMAGE_DEPENDS
  ${CMAKE_SOURCE_DIR}/image/image.ld ${CMAKE_SOURCE_DIR}/image/payload.S
  ${CMAKE_SOURCE_DIR}/image/layout.h ${TOVIX_BUILD_IMAGE} ${CMAKE_SOURCE_DIR}/tools/check-image)

# The object list for images built outside this build (make image KERNEL=...),
# one file a line for build-image --objects-from.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/image-objects.txt
     CONTENT "$<JOIN:$<TARGET_OBJECTS:tovix_image_objects>,\n>\n")

# tovix_boot_image(NAME KERNEL KERNEL_TARGET): the image NAME.img around the
# file KERNEL, which the target KERNEL_TARGET makes.
function(tovix_boot_image name kernel kernel_target)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${name}.img ${CMAKE_BINARY_DIR}/${name}.img.elf
    COMMAND ${TOVIX_BUILD_IMAGE} --no-progress ${kernel} ${CMAKE_BINARY_DIR}/${name}.img
            $<TARGET_OBJECTS:tovix_image_objects>
    DEPENDS tovix_image_objects $<TARGET_OBJECTS:tovix_image_objects> ${kernel} ${TOVIX_IMAGE_DEPENDS}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${CMAKE_BINARY_DIR}/${name}.img)
  add_dependencies(${name}_image ${kernel_target})
endfunction()

tovix_boot_image(tovix ${TOVIX_TEST_KERNEL} test_kernel_file)
tovix_boot_image(tovix-36mib ${TOVIX_TEST_KERNEL_36MIB} test_kernel_36mib_file)
tovix_boot_image(tovix-60mib ${TOVIX_TEST_KERNEL_60MIB} test_kernel_60mib_file)
