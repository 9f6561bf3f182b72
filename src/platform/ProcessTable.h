#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace quillbrook::platform {

// The path of the executable file that process `pid` runs, from
// /proc/PID/exe, with the kernel's " (deleted)" mark stripped (the file was
// removed or replaced after the start). Nothing when the process is gone or
// its entry cannot be read.
std::optional<std::string> executablePath(pid_t pid);

// The last path component of executablePath(pid).
std::optional<std::string> executableName(pid_t pid);

// What /proc/PID/stat says about a process.
struct ProcessStatus {
    pid_t parent = 0;
    // The kernel's short process name (at most 15 bytes of the file name).
    std::string name;
};
std::optional<ProcessStatus> processStatus(pid_t pid);

// The folder of this program's executable, taken on the first call and kept
// for the life of the process: where its sibling programs are. Empty when
// /proc/self/exe cannot be read.
const std::string &programDirectory();

// `path` with symbolic links resolved; unchanged when it cannot be resolved.
std::string resolvedPath(const std::string &path);
// programDirectory() with symbolic links resolved, as the agent reports where it runs from;
// nothing when the program's own path cannot be read.
std::optional<std::string> resolvedProgramDirectory();

} // namespace quillbrook::platform
