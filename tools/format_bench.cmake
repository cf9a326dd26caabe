# The formatter benchmark's host program (tools/bench runs it): the stub's
# formatter compiled as the host tests compile it, without their checks.
add_executable(format-bench ${CMAKE_SOURCE_DIR}/tools/format_bench.cpp ${CMAKE_SOURCE_DIR}/stub/format.cpp)
target_include_directories(format-bench PRIVATE ${CMAKE_SOURCE_DIR})
set_source_files_properties(${CMAKE_SOURCE_DIR}/stub/format.cpp TARGET_DIRECTORY format-bench
                            PROPERTIES COMPILE_OPTIONS "-fno-builtin")
target_link_libraries(format-bench PRIVATE tovix_host_lib)
