#pragma once

#include <string>

namespace quillbrook::platform {

// The user's home folder: $HOME, else the password database's entry.
std::string homeDirectory();

// The user's temporary folder: $TMPDIR when set and absolute, else /tmp.
std::string temporaryDirectory();

} // namespace quillbrook::platform
