#include "platform/FileClone.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

bool cloneUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY || error == ENOSYS;
}

int readWriteCopy(int in, int out, off_t inOffset, off_t outOffset)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = pread(in, buffer, sizeof buffer, inOffset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        inOffset += got;
        ssize_t written = 0;
        while (written < got) {
            const ssize_t put = pwrite(out, buffer + written, static_cast<std::size_t>(got - written), outOffset);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += put;
            outOffset += put;
        }
    }
}

// Reasons for copy_file_range to refuse a pair of files that a plain read and write can still
// copy: another file system (EXDEV), an old kernel (ENOSYS), and file systems without the
// operation, such as some network and overlay ones (EOPNOTSUPP, EINVAL).
bool copyRangeUnsupported(int error)
{
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

int kernelClone(int in, int out)
{
    return ioctl(out, FICLONE, in);
}

ssize_t kernelCopyRange(int in, off_t *inOffset, int out, off_t *outOffset, std::size_t length)
{
    return copy_file_range(in, inOffset, out, outOffset, length, 0);
}

int copyContents(int in, int out, const FileCopyCalls &calls)
{
    if (calls.clone(in, out) == 0)
        return 0;
    if (!cloneUnsupported(errno))
        return errno;

    off_t inOffset = 0;
    off_t outOffset = 0;
    for (;;) {
        const ssize_t copied = calls.copyRange(in, &inOffset, out, &outOffset, std::size_t{1} << 30);
        if (copied > 0)
            continue;
        if (copied == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // The offsets tell how far it got before refusing; the loop goes on from there.
        if (copyRangeUnsupported(errno))
            return readWriteCopy(in, out, inOffset, outOffset);
        return errno;
    }
}

} // namespace

const FileCopyCalls FileCopyCalls::kernel{kernelClone, kernelCopyRange};

int cloneFile(const std::string &source, const std::string &target) noexcept
{
    return cloneFileWith(source, target, FileCopyCalls::kernel);
}

int cloneFileWith(const std::string &source, const std::string &target, const FileCopyCalls &calls) noexcept
{
    // O_NONBLOCK: a FIFO in place of the file must not block the copy.
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0)
        return errno;
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    int error = copyContents(in, out, calls);
    if (close(out) != 0 && error == 0)
        error = errno;
    close(in);
    if (error != 0)
        unlink(target.c_str());
    return error;
}

} // namespace quillbrook::platform
