#include "platform/PrivateFolder.h"

#include "platform/Environment.h"
#include "platform/FileDescriptor.h"
#include "platform/ProcessInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

std::string errorText(int errorNumber)
{
    return std::generic_category().message(errorNumber);
}

} // namespace

std::optional<std::string> preparePrivateFolder(const std::filesystem::path &folder)
{
    // Every missing folder on the way is created private to this user; folders that exist are
    // left as they are, apart from the last one, checked below.
    if (const int error = makeMissingFolders(folder))
        return errorText(error);

    // The check and the repair below work on one open descriptor, so the folder cannot be
    // swapped for a link or another folder in between.
    const FileDescriptor descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) {
        const int error = errno;
        struct stat status{};
        if (lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            return "it is a symbolic link";
        if (error == ENOTDIR)
            return "it is not a folder";
        return errorText(error);
    }
    struct stat status{};
    if (fstat(descriptor.get(), &status) != 0)
        return errorText(errno);
    if (!S_ISDIR(status.st_mode))
        return "it is not a folder";
    if (status.st_uid != currentUserId())
        return "it belongs to another user";
    // Our own folder that others may enter (opened up by hand or by a tool) is made private
    // again rather than refused: only this user could have opened it up, refusing would switch
    // Quillbrook off until the user mends it by hand, and every file we put in it is created
    // anew with O_EXCL, so nothing another user left there is ever taken for ours.
    if ((status.st_mode & 0777) != 0700 && fchmod(descriptor.get(), 0700) != 0)
        return errorText(errno);
    return std::nullopt;
}

std::filesystem::path privateTemporaryFolder()
{
    // The temporary folder is usually /tmp, shared by all users: the name carries the user id.
    return std::filesystem::path(temporaryDirectory()) /
           ("io.corvantis.quillbrook-" + std::to_string(currentUserId()));
}

std::filesystem::path appPrivateFolder()
{
    const std::filesystem::path shared = privateTemporaryFolder();
    if (!preparePrivateFolder(shared))
        return shared;
    const std::filesystem::path own = std::filesystem::path(cacheDirectory()) / "io.corvantis.quillbrook" / "private";
    if (!preparePrivateFolder(own.parent_path()) && !preparePrivateFolder(own))
        return own;
    return shared;
}

} // namespace quillbrook::platform
