/*
 * Finds the user's runtime folder, from XDG_RUNTIME_DIR or else a per-uid folder under a given
 * root, and joins a folder and a name with one slash.
 */
#include "platform/RuntimeFolder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {

std::optional<std::string> runtimeFolder(std::string_view runUser)
{
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::string(runtime);

    const std::string folder = pathInFolder(std::string(runUser), std::to_string(geteuid()));
    struct stat status{};
    // lstat does not follow links, so a link named after the uid fails S_ISDIR and is refused.
    if (lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid())
        return folder;
    return std::nullopt;
}

std::string pathInFolder(const std::string &folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

} // namespace quillbrook::platform
