#pragma once

#include <string>

namespace quillbrook::platform {

// Copies the file `source` to the new file `target` (created with O_EXCL and
// mode 0600): a copy-on-write clone (FICLONE) where the file system has one,
// else an in-kernel copy (copy_file_range), else a read/write loop. Returns 0,
// or the errno value of the step that failed; a failed copy leaves no target.
int cloneFile(const std::string &source, const std::string &target) noexcept;

} // namespace quillbrook::platform
