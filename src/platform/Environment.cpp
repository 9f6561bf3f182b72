#include "platform/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillbrook::platform {

std::string homeDirectory()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string cacheDirectory()
{
    // A relative value is invalid by the XDG rules and would depend on the working folder.
    if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    return homeDirectory() + "/.cache";
}

std::string temporaryDirectory()
{
    if (const char *tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        return tmp;
    return "/tmp";
}

int makeMissingFolders(const std::filesystem::path &folder, std::filesystem::path *failed)
{
    // Folder by folder rather than create_directories, whose folders get the umask's mode.
    std::filesystem::path partial;
    for (const auto &component : folder) {
        partial /= component;
        if (partial == partial.root_path() || component.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            if (failed)
                *failed = partial;
            return error;
        }
    }
    return 0;
}

} // namespace quillbrook::platform
