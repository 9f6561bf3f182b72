#include "platform/AtomicFile.h"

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
    std::filesystem::path partial;
    for (const auto &component : folder) {
        partial /= component;
        if (partial == partial.root_path() || component.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw failure(errno, "Creating " + partial.string() + " failed");
    }
}

void replaceFileAtomically(const std::filesystem::path &path, const std::string &bytes)
{
    makeFolders(path.parent_path());
    std::string temporary = path.string() + ".XXXXXX";
    FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        throw failure(errno, "Writing " + path.string() + " failed");
    try {
        writeAll(file.get(), bytes, path);
        if (fsync(file.get()) != 0)
            throw failure(errno, "Writing " + path.string() + " failed");
        if (close(file.release()) != 0)
            throw failure(errno, "Writing " + path.string() + " failed");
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
}

} // namespace quillbrook::platform
