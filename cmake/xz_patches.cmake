# XZ Embedded as the image builds it: Debian's sources copied, with the
# patches of boot/xz/patches applied over them in the order of their names.
# The dependency cache stays pristine; the differential tests build both.
#
# Each build (target, host, fuzz) patches into ${CMAKE_BINARY_DIR}/xz-embedded
# at configure time, and TOVIX_XZ_DIR names that directory.

set(TOVIX_XZ_FILES xz.h xz_private.h xz_stream.h xz_lzma2.h xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c)
get_filename_component(TOVIX_XZ_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/../boot/xz/patches" ABSOLUTE)

# tovix_patch_xz(PRISTINE OUT): OUT holds the patched sources. Files that come
# out unchanged keep their time stamps, so a new configure rebuilds nothing.
function(tovix_patch_xz pristine out)
  find_program(TOVIX_PATCH patch REQUIRED)
  file(GLOB patches "${TOVIX_XZ_PATCH_DIR}/*.patch")
  list(SORT patches)
  set(work "${out}.work")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  foreach(f IN LISTS TOVIX_XZ_FILES)
    if(NOT EXISTS "${pristine}/${f}")
      message(FATAL_ERROR "XZ Embedded: ${pristine}/${f} is missing: run tools/install-deps")
    endif()
    file(COPY_FILE "${pristine}/${f}" "${work}/${f}")
  endforeach()
  foreach(p IN LISTS patches)
    get_filename_component(name "${p}" NAME)
    # Exactly as written: no fuzz, no reversed hunks, no reject files.
    execute_process(
      COMMAND "${TOVIX_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
              --reject-file=- -d "${work}" -i "${p}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      file(REMOVE_RECURSE "${work}")
      message(FATAL_ERROR "XZ Embedded: the patch ${name} does not apply to the sources in ${pristine} "
                          "(with the patches before it applied):\n${output}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${out}")
  foreach(f IN LISTS TOVIX_XZ_FILES)
    file(COPY_FILE "${work}/${f}" "${out}/${f}" ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE "${work}")
  # A changed, new or removed patch, or a changed source, configures the build again.
  list(TRANSFORM TOVIX_XZ_FILES PREPEND "${pristine}/" OUTPUT_VARIABLE sources)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${patches} ${sources} "${TOVIX_XZ_PATCH_DIR}")
endfunction()

set(TOVIX_XZ_DIR "${CMAKE_BINARY_DIR}/xz-embedded")
tovix_patch_xz("${XZ_EMBEDDED_DIR}" "${TOVIX_XZ_DIR}")
