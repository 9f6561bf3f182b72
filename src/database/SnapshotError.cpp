#include "database/SnapshotError.h"

#include <system_error>

namespace quillbrook {

namespace {

// Texts that would be false on Linux, each beside the text it replaces.
struct LinuxText {
    const char *original;
    const char *onLinux;
};

constexpr LinuxText accessDeniedText{
    "macOS denied access to %PATH%. Allow access to data from other apps (or Full Disk Access) in System Settings › "
    "Privacy & Security.",
    "Access to %PATH% was denied. Make sure your user can read it.",
};

// On Linux there is no MoneyMoney to put the file there: the user copies MoneyMoney's folder from
// the Mac, and needs to be told where it goes.
constexpr LinuxText databaseNotFoundText{
    "MoneyMoney database not found at %PATH%",
    "MoneyMoney database not found at %PATH%. Quillbrook reads a copy of MoneyMoney's data at the same place as on "
    "a Mac: copy the folder Library/Containers/com.moneymoney-app.retail from your Mac's home folder into your home "
    "folder here.",
};

std::string withPath(const char *pattern, const std::string &path)
{
    std::string text = pattern;
    const auto at = text.find("%PATH%");
    return at == std::string::npos ? text : text.replace(at, 6, path);
}

} // namespace

std::string SnapshotError::description() const
{
    switch (m_case) {
    case Case::databaseNotFound:
        return withPath(databaseNotFoundText.onLinux, m_url.string());
    case Case::accessDenied:
        return withPath(accessDeniedText.onLinux, m_url.string());
    case Case::cloneFailed:
        return "Cloning the database failed: " + std::generic_category().message(m_errorNumber);
    case Case::busy:
        return "MoneyMoney is busy writing to its database; try again in a moment.";
    }
    return "MoneyMoney is busy writing to its database; try again in a moment.";
}

std::string SnapshotFolderError::description() const
{
    return "The snapshot folder " + m_directory.string() + " cannot be used: " + m_reason;
}

} // namespace quillbrook
