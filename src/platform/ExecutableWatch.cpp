/*
 * Records a file's identity (device, inode, modification time) at construction and compares it
 * with a fresh stat of the same path later, so a file written in place of the old one shows as a
 * change.
 */
#include "platform/ExecutableWatch.h"

#include "platform/ProcessTable.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {

std::optional<FileIdentity> FileIdentity::of(const std::string &path)
{
    struct stat status{};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

ExecutableWatch::ExecutableWatch() : m_path(executablePath(getpid()))
{
    // The identity comes from /proc/self/exe, the file actually running, while later checks stat
    // the path, so a swap made before construction already differs.
    if (m_path)
        m_identity = FileIdentity::of("/proc/self/exe");
    if (!m_identity)
        m_path.reset();
}

ExecutableWatch::ExecutableWatch(std::string path) : m_path(std::move(path))
{
    m_identity = FileIdentity::of(*m_path);
    if (!m_identity)
        m_path.reset();
}

bool ExecutableWatch::isReplaced() const
{
    if (!m_identity)
        return false;
    // A vanished file gives nothing, which differs from the stored identity and so counts as
    // replaced.
    return FileIdentity::of(*m_path) != m_identity;
}

} // namespace quillbrook::platform
