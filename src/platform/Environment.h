#pragma once

#include <filesystem>
#include <string>

namespace quillbrook::platform {

// The user's home folder: $HOME, else the password database's entry.
std::string homeDirectory();

// The user's cache folder: $XDG_CACHE_HOME when set and absolute, else ~/.cache.
std::string cacheDirectory();

// The user's temporary folder: $TMPDIR when set and absolute, else /tmp.
std::string temporaryDirectory();

// Makes every missing folder of `folder`, from the top, with mode 0700 (folders that exist are
// left as they are). Returns 0, or the errno value for the first folder that could not be made,
// whose path then goes to `failed` when given.
int makeMissingFolders(const std::filesystem::path &folder, std::filesystem::path *failed = nullptr);

} // namespace quillbrook::platform
