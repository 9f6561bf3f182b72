#pragma once

#include <string>

namespace quillbrook::platform {

// The user's home folder: $HOME, else the password database's entry.
std::string homeDirectory();

// The user's cache folder: $XDG_CACHE_HOME when set and absolute, else ~/.cache.
std::string cacheDirectory();

// The user's temporary folder: $TMPDIR when set and absolute, else /tmp.
std::string temporaryDirectory();

} // namespace quillbrook::platform
