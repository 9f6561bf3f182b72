#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

namespace quillbrook::platform {

// Creates `folder` and every missing folder above it with mode 0700. Throws std::system_error.
void makeFolders(const std::filesystem::path &folder);

// Replaces the file at `path` with `bytes` (temporary file in the same folder, fsync, rename),
// so readers see the old or the new file, never a part, also after a crash. Creates missing
// folders with mode 0700. The new file gets `mode` (permission bits only) and, where this process
// may give it, the old file's owner and group. Throws std::system_error ("Writing PATH failed");
// the old file is then unchanged and no temporary file is left.
void replaceFileAtomically(const std::filesystem::path &path, const std::string &bytes, mode_t mode = 0600);

// The same, but asks `unchanged` right before the rename whether the file is still the one the
// new bytes were made from. When it answers false nothing is replaced (the temporary file is
// removed) and the result is false.
bool replaceFileIfUnchanged(const std::filesystem::path &path, const std::string &bytes, mode_t mode,
                            const std::function<bool()> &unchanged);

} // namespace quillbrook::platform
