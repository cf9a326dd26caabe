# The formatter benchmark's host program (tools/bench runs it): the stub's
# own sources and host data section, as the stub's host tests link them.
add_executable(format-bench ${CMAKE_SOURCE_DIR}/tools/format_bench.cpp)
target_link_libraries(format-bench PRIVATE tovix_host_stub)
