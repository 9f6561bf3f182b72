#pragma once

#include <filesystem>
#include <string>

namespace quillbrook::support {

// A folder of its own for a test or a test suite, made by mkdtemp as "<prefix>-XXXXXX" in `base`
// and removed with all it holds when the object goes, also where a test took the owner's rights
// to a folder inside away. Throws std::runtime_error when the folder cannot be made.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string &prefix = "quillbrook-test",
                             const std::filesystem::path &base = std::filesystem::temp_directory_path());
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    // The path of `name` inside the folder.
    std::string file(const std::string &name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace quillbrook::support
