#pragma once

#include <stdexcept>
#include <type_traits>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::support {

// Runs `work` in a child of fork() and returns what it gave there, for what a test must see in a
// process of its own (its peak memory, what a fork leaves to the child). `Report` travels through
// a pipe as bytes. Throws std::runtime_error when the child gave nothing.
template <typename Report, typename Work>
Report reportFromChild(Work work)
{
    static_assert(std::is_trivially_copyable_v<Report>);
    int channel[2];
    if (pipe(channel) != 0)
        throw std::runtime_error("no pipe for the child");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        close(channel[0]);
        const Report report = work();
        [[maybe_unused]] const auto written = write(channel[1], &report, sizeof report);
        _exit(0);
    }
    close(channel[1]);
    Report report{};
    const auto got = read(channel[0], &report, sizeof report);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof report))
        throw std::runtime_error("the child gave no report");
    return report;
}

} // namespace quillbrook::support
