// The raw path's text output and its terminal failure reports.
#pragma once

extern "C" {
// The character-output hook: the raw path has no console, so it discards.
void put_char(char c);
void put_text(const char *text);
[[noreturn]] void halt_with_message(const char *message);
[[noreturn]] void report_division_by_zero();
[[noreturn]] void report_stack_corruption();
[[noreturn]] void report_buffer_overflow(const char *routine);
}
