#include "support/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quillbrook::support {
namespace fs = std::filesystem;

namespace {

// Gives the owner back the rights to `folder` and every folder below it, so that its entries can
// be listed and removed. Links are not followed.
void restoreOwnerRights(const fs::path &folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end; entry.increment(ignored)) {
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            restoreOwnerRights(entry->path());
    }
}

} // namespace

TemporaryFolder::TemporaryFolder(const std::string &prefix, const fs::path &base)
{
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern + ": " +
                                 std::generic_category().message(errno));
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code error;
    fs::remove_all(m_path, error);
    if (error) {
        restoreOwnerRights(m_path);
        fs::remove_all(m_path, error);
    }
}

} // namespace quillbrook::support
