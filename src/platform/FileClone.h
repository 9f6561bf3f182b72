#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace quillbrook::platform {

// Copies the file `source` to the new file `target` (created with O_EXCL and
// mode 0600): a copy-on-write clone (FICLONE) where the file system has one,
// else an in-kernel copy (copy_file_range), else a read/write loop. Returns 0,
// or the errno value of the step that failed; a failed copy leaves no target.
int cloneFile(const std::string &source, const std::string &target) noexcept;

// The two kernel calls behind cloneFile, so that a test can make either refuse
// as a file system would (each returns -1 and sets errno on failure).
struct FileCopyCalls {
    int (*clone)(int in, int out);
    ssize_t (*copyRange)(int in, off_t *inOffset, int out, off_t *outOffset, std::size_t length);

    // The real calls: ioctl(FICLONE) and copy_file_range.
    static const FileCopyCalls kernel;
};

// cloneFile with `calls` in place of the kernel's.
int cloneFileWith(const std::string &source, const std::string &target, const FileCopyCalls &calls) noexcept;

} // namespace quillbrook::platform
