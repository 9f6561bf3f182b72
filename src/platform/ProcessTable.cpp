/*
 * Reads facts about a process from the kernel's per-process entries under a given folder, normally
 * /proc: executable path, short name and parent id, arguments, environment and working folder.
 * Each reader builds an entry path with procEntry, then reads a symbolic link or a file of bounded
 * size. A non-positive id or any failed read gives nothing. The program's own folder is computed
 * once from its executable path and cached, and realpath adds link resolution on top.
 */
#include "platform/ProcessTable.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quillbrook::platform {

namespace {

constexpr std::string_view deletedMark = " (deleted)";

// For example, folder "/proc", pid 42 and leaf "stat" give "/proc/42/stat".
std::string procEntry(const std::string &folder, pid_t pid, const char *leaf)
{
    return folder + "/" + std::to_string(pid) + "/" + leaf;
}

// The NUL-separated strings of a /proc file, empty trailing ones dropped.
std::vector<std::string> nulSeparated(const std::string &contents)
{
    std::vector<std::string> strings;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\0', start);
        if (end == std::string::npos)
            end = contents.size();
        strings.push_back(contents.substr(start, end - start));
        start = end + 1;
    }
    // Only empty strings at the end are dropped: "a\0\0b\0" gives {"a", "", "b"}, and "a\0b\0\0"
    // gives {"a", "b"}.
    while (!strings.empty() && strings.back().empty())
        strings.pop_back();
    return strings;
}

std::optional<std::string> readLink(const std::string &path)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        // readlink adds no terminator and truncates without saying so, so only a length below the
        // buffer size proves that the whole target was read.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        // The buffer doubles from 4096 until it reaches 1 MiB (eight doublings); a target that
        // still fills it gives nothing.
        if (buffer.size() >= 1024 * 1024)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> readSmallFile(const std::string &path)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    std::string contents;
    char buffer[4096];
    for (;;) {
        // The file is read until end of file instead of trusting a size taken beforehand.
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return contents;
        contents.append(buffer, static_cast<std::size_t>(got));
        // The cap is checked after each append, so a file of exactly 1 MiB is accepted and
        // anything longer is refused.
        if (contents.size() > 1024 * 1024)
            return std::nullopt;
    }
}

std::string lastComponent(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    // A path without a slash comes back whole; one ending in '/' gives an empty name, which
    // executableName turns into nothing.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> executablePath(pid_t pid, const std::string &folder)
{
    if (pid <= 0)
        return std::nullopt;
    auto path = readLink(procEntry(folder, pid, "exe"));
    if (!path || path->empty())
        return std::nullopt;
    if (path->ends_with(deletedMark))
        path->resize(path->size() - deletedMark.size());
    return path;
}

std::optional<std::string> executableName(pid_t pid)
{
    auto path = executablePath(pid);
    if (!path)
        return std::nullopt;
    std::string name = lastComponent(*path);
    if (name.empty())
        return std::nullopt;
    return name;
}

std::optional<ProcessStatus> processStatus(pid_t pid, const std::string &folder)
{
    if (pid <= 0)
        return std::nullopt;
    const auto stat = readSmallFile(procEntry(folder, pid, "stat"));
    if (!stat)
        return std::nullopt;
    // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses
    // itself, so it ends at the last closing parenthesis.
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcessStatus status;
    status.name = stat->substr(open + 1, close - open - 1);

    std::string_view rest(*stat);
    // Trace: for "7 (a) b) S 1 7", close is the last ')', the name is "a) b", and rest becomes " S
    // 1 7".
    rest.remove_prefix(close + 1);
    // Skip " STATE ", then read the parent's id.
    const auto stateStart = rest.find_first_not_of(' ');
    if (stateStart == std::string_view::npos)
        return std::nullopt;
    const auto stateEnd = rest.find(' ', stateStart);
    if (stateEnd == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(stateEnd + 1);
    const auto parentEnd = rest.find(' ');
    // When the parent is the last field, parentEnd is npos and substr takes the rest.
    const std::string_view parent = rest.substr(0, parentEnd);
    const auto [end, error] = std::from_chars(parent.data(), parent.data() + parent.size(), status.parent);
    // The field must be digits only: "12x" or an empty field fails, and a negative id is refused.
    if (error != std::errc() || end != parent.data() + parent.size() || status.parent < 0)
        return std::nullopt;
    return status;
}

std::optional<std::vector<std::string>> commandLine(pid_t pid, const std::string &folder)
{
    if (pid <= 0)
        return std::nullopt;
    const auto contents = readSmallFile(procEntry(folder, pid, "cmdline"));
    if (!contents)
        return std::nullopt;
    return nulSeparated(*contents);
}

std::optional<std::string> environmentValue(pid_t pid, std::string_view name, const std::string &folder)
{
    if (pid <= 0)
        return std::nullopt;
    const auto contents = readSmallFile(procEntry(folder, pid, "environ"));
    if (!contents)
        return std::nullopt;
    for (const auto &entry : nulSeparated(*contents)) {
        // The '=' must follow the name directly, so "NAMES=x" does not match NAME; "NAME=" gives
        // an empty value, and the first match wins.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::optional<std::string> workingFolder(pid_t pid, const std::string &folder)
{
    if (pid <= 0)
        return std::nullopt;
    // Unlike executablePath, the link text is returned as it is, with no mark stripped.
    return readLink(procEntry(folder, pid, "cwd"));
}

const std::string &programDirectory()
{
    // The lambda runs once, on the first call, under C++'s thread-safe static initialisation; a
    // failure is kept as empty for the life of the process.
    static const std::string directory = [] {
        const auto path = executablePath(getpid());
        if (!path)
            return std::string();
        const auto slash = path->find_last_of('/');
        if (slash == std::string::npos)
            return std::string();
        // An executable directly under the root gives "/" and not the empty string, which would
        // mean failure.
        return slash == 0 ? std::string("/") : path->substr(0, slash);
    }();
    return directory;
}

std::string resolvedPath(const std::string &path)
{
    // With a null buffer, realpath allocates the result with malloc, so it is freed here after
    // copying.
    if (char *resolved = realpath(path.c_str(), nullptr)) {
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
    // Any failure, such as a missing path, returns the input unchanged.
    return path;
}

std::optional<std::string> resolvedProgramDirectory()
{
    const std::string &directory = programDirectory();
    // An empty directory means the executable path was unreadable, so nothing is returned instead
    // of resolving an empty path.
    if (directory.empty())
        return std::nullopt;
    return resolvedPath(directory);
}

} // namespace quillbrook::platform
