#pragma once

#include <filesystem>
#include <string>

namespace quillbrook::platform {

// Creates `folder` and every missing folder above it with mode 0700. Throws std::system_error.
void makeFolders(const std::filesystem::path &folder);

// Replaces the file at `path` with `bytes` (temporary file in the same folder, fsync, rename),
// so readers see the old or the new file, never a part, also after a crash. Creates missing
// folders with mode 0700; the file gets mode 0600. Throws std::system_error ("Writing PATH
// failed"); the old file is then unchanged and no temporary file is left.
void replaceFileAtomically(const std::filesystem::path &path, const std::string &bytes);

} // namespace quillbrook::platform
