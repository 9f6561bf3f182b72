#pragma once

#include <filesystem>
#include <stdexcept>

namespace quillbrook::platform {

// Another program kept changing the preferences file while a setting was being written to it, so
// the write gave up rather than undo that program's change. what() is the text shown to the user.
class PreferencesChangedError : public std::runtime_error {
public:
    explicit PreferencesChangedError(const std::filesystem::path &file);
};

} // namespace quillbrook::platform
