#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillbrook::platform {

// The preferences file is there but cannot be used as it is: it is no regular file, too large,
// unreadable, no JSON object, or a key of a known kind holds another kind of value. Nothing is
// read from it and nothing is written over it, so the user's own text survives until they fix it.
// what() is the text shown to the user.
class PreferencesFileError : public std::runtime_error {
public:
    PreferencesFileError(std::filesystem::path file, std::string problem);

    const std::filesystem::path &file() const { return m_file; }
    // What is wrong, in words ("it is not a regular file").
    const std::string &problem() const { return m_problem; }

private:
    std::filesystem::path m_file;
    std::string m_problem;
};

} // namespace quillbrook::platform
