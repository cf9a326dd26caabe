// How a test process ends when the raw path halts (report_doubles.cpp).
#pragma once

inline constexpr int halted_exit_code = 86;
