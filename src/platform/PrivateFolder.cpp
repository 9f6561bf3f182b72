#include "platform/PrivateFolder.h"

#include "platform/Environment.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {

std::optional<std::string> preparePrivateFolder(const std::filesystem::path &folder)
{
    // Each missing folder is made here with mode 0700 rather than by create_directories, whose
    // folders get the umask's mode; folders that exist already are left as they are.
    std::filesystem::path partial;
    for (const auto &piece : folder) {
        partial /= piece;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string(std::strerror(errno));
    }
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0)
        return std::string(std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        return std::string("it is a symbolic link");
    if (!S_ISDIR(status.st_mode))
        return std::string("it is not a folder");
    if (status.st_uid != geteuid())
        return std::string("it belongs to another user");
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod(folder.c_str(), 0700) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

std::filesystem::path privateTemporaryFolder()
{
    return std::filesystem::path(temporaryDirectory()) / ("io.corvantis.quillbrook-" + std::to_string(geteuid()));
}

} // namespace quillbrook::platform
