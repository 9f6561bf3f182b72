#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillbrook::platform {

// Which file a path names, as far as telling a replaced file apart goes: an
// update that writes a new file in place of the old one changes the file
// number or the modification time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;

    // stat(2) of `path` (links followed); nothing when that fails.
    static std::optional<FileIdentity> of(const std::string &path);
};

// Tells whether this program's executable has been replaced on disk since the
// watch was made. Immutable after construction; safe on any thread.
class ExecutableWatch {
public:
    // Watches this process's own executable: remembers its path and the
    // identity of the very file the process runs (/proc/self/exe), so even a
    // replacement made between the start and this call counts.
    ExecutableWatch();

    // Watches the file at `path` as it is now.
    explicit ExecutableWatch(std::string path);

    // The path watched; nothing when it could not be read at construction.
    const std::optional<std::string> &path() const { return m_path; }

    // True when the file at the path is gone or is no longer the one seen at
    // construction. Always false when nothing could be read at construction.
    bool isReplaced() const;

private:
    std::optional<std::string> m_path;
    std::optional<FileIdentity> m_identity;
};

} // namespace quillbrook::platform
