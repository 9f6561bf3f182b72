#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace quillbrook::platform {

// Every reader below takes the folder of the process entries: /proc, or a
// copy of its layout that a test writes.
inline constexpr const char *processFolder = "/proc";

// The path of the executable file that process `pid` runs, from
// /proc/PID/exe, with the kernel's " (deleted)" mark stripped (the file was
// removed or replaced after the start). Nothing when the process is gone or
// its entry cannot be read.
std::optional<std::string> executablePath(pid_t pid, const std::string &folder = processFolder);

// The last path component of executablePath(pid).
std::optional<std::string> executableName(pid_t pid);

// What /proc/PID/stat says about a process.
struct ProcessStatus {
    pid_t parent = 0;
    // The kernel's short process name (at most 15 bytes of the file name).
    std::string name;
};
std::optional<ProcessStatus> processStatus(pid_t pid, const std::string &folder = processFolder);

// The arguments of process `pid` (/proc/PID/cmdline), argument zero first, empty
// trailing ones dropped: a program that set its process title has written it over them.
// Nothing when the entry cannot be read (another user's process, or gone).
std::optional<std::vector<std::string>> commandLine(pid_t pid, const std::string &folder = processFolder);

// The value of variable `name` in the environment process `pid` started with
// (/proc/PID/environ); nothing when unset or unreadable.
std::optional<std::string> environmentValue(pid_t pid, std::string_view name,
                                            const std::string &folder = processFolder);

// The working folder of process `pid` (/proc/PID/cwd).
std::optional<std::string> workingFolder(pid_t pid, const std::string &folder = processFolder);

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
