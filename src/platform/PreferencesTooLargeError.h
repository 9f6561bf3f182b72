#pragma once

#include <filesystem>
#include <stdexcept>

namespace quillbrook::platform {

// A write would have made the preferences file larger than any reader takes (Preferences::maxFileSize),
// so every later read would refuse it: the write is refused instead, and the file stays as it was.
// what() is the text shown to the user.
class PreferencesTooLargeError : public std::runtime_error {
public:
    explicit PreferencesTooLargeError(const std::filesystem::path &file);
};

} // namespace quillbrook::platform
