#include "platform/AtomicFile.h"

#include "platform/Environment.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

std::system_error failure(int error, const std::string &what)
{
    return std::system_error(error, std::generic_category(), what);
}

void writeAll(int descriptor, const std::string &bytes, const std::filesystem::path &path)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw failure(errno, "Writing " + path.string() + " failed");
        written += static_cast<std::size_t>(done);
    }
}

} // namespace

void makeFolders(const std::filesystem::path &folder)
{
    std::filesystem::path failed;
    if (const int error = makeMissingFolders(folder, &failed))
        throw failure(error, "Creating " + failed.string() + " failed");
}

void replaceFileAtomically(const std::filesystem::path &path, const std::string &bytes, mode_t mode)
{
    replaceFileIfUnchanged(path, bytes, mode, [] { return true; });
}

bool replaceFileIfUnchanged(const std::filesystem::path &path, const std::string &bytes, mode_t mode,
                            const std::function<bool()> &unchanged)
{
    makeFolders(path.parent_path());
    std::string temporary = path.string() + ".XXXXXX";
    FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        throw failure(errno, "Writing " + path.string() + " failed");
    try {
        // mkostemp makes the file 0600 whatever the old one was: a write must not change who may
        // read it. Set-id bits are never carried over.
        if (fchmod(file.get(), mode & 0777) != 0)
            throw failure(errno, "Writing " + path.string() + " failed");
        struct stat old{};
        if (stat(path.c_str(), &old) == 0 && (old.st_uid != geteuid() || old.st_gid != getegid())) {
            // Only the superuser may give a file away, and a group only to its own groups: where
            // that is refused, the file is this user's as any file they write.
            [[maybe_unused]] const int ignored = fchown(file.get(), old.st_uid, old.st_gid);
        }
        writeAll(file.get(), bytes, path);
        if (fsync(file.get()) != 0)
            throw failure(errno, "Writing " + path.string() + " failed");
        if (close(file.release()) != 0)
            throw failure(errno, "Writing " + path.string() + " failed");
        if (!unchanged()) {
            unlink(temporary.c_str());
            return false;
        }
        if (rename(temporary.c_str(), path.c_str()) != 0)
            throw failure(errno, "Writing " + path.string() + " failed");
    } catch (...) {
        unlink(temporary.c_str());
        throw;
    }
    // The rename itself becomes durable with the folder.
    FileDescriptor folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        fsync(folder.get());
    return true;
}

} // namespace quillbrook::platform
