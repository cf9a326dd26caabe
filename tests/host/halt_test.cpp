// halt_with_message and the reports built on it never return: each runs in
// a child process whose character output goes to a pipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "boot/fatal.h"
#include "data_section_fixture.h"

namespace {

struct halt_case {
    const char *name;
    void (*run)();
    const char *text;
};

// The routine name passed to report_buffer_overflow is not part of the text expected from it.
const halt_case halt_cases[] = {
    {"halt_with_message", [] { halt_with_message("the message"); }, "the message"},
    {"division_by_zero", [] { report_division_by_zero(); }, "Attempting division by 0!"},
    {"stack_corruption", [] { report_stack_corruption(); }, "stack-protector: Kernel stack is corrupted\n"},
    {"buffer_overflow", [] { report_buffer_overflow("strnlen"); }, "detected buffer overflow"},
};

class Halt : public testing::TestWithParam<halt_case> {};

TEST_P(Halt, ShowsTheTextThenSpinsForever) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Set after the fork, so only the child's copy changes and the parent's hook still writes
        // to no descriptor.
        test::put_char_fd = fds[1];
        GetParam().run();
        _exit(2);  // never reached
    }
    // While the parent held this write end open, read could never report end of file, and a child
    // that exited early would hang the loop below.
    close(fds[1]);
    const std::string expected = std::string("\n\n") + GetParam().text + "\n\n -- System halted";
    std::string got;
    char buffer[256];
    // The hook writes one byte at a time, so a read may return only part of the text. The loop
    // stops at the expected length because a spinning child never closes its end.
    while (got.size() < expected.size()) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, expected);
    // Gives a routine that wrongly returns time to reach _exit; with WNOHANG, waitpid then yields
    // 0 only if the child still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the routine returned";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(fds[0]);
}

void PrintTo(const halt_case &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Reports, Halt, testing::ValuesIn(halt_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
