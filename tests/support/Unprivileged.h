#pragma once

#include <functional>

namespace quillbrook::support {

// Runs `probe` as a user without privileges and returns its exit code: in a child process that
// becomes "nobody" (uid and gid 65534) when this process runs as root, since root reads
// everything; else right here. 100: the child could not drop its rights; 101: it did not exit.
int runUnprivileged(const std::function<int()> &probe);

} // namespace quillbrook::support
