/*
 * Builds the paths of MoneyMoney's data from the home folder and its sandbox container, and asks
 * the system about the installed app and the database file without reading the database itself.
 */
#include "database/MoneyMoneyLocation.h"

#include "platform/Environment.h"
#include "platform/PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quillbrook {

namespace {

constexpr const char *infoPlistPath = "/Applications/MoneyMoney.app/Contents/Info.plist";

} // namespace

std::filesystem::path MoneyMoneyLocation::supportDirectory()
{
    return std::filesystem::path(platform::homeDirectory()) / "Library/Containers" / bundleIdentifier /
           "Data/Library/Application Support/MoneyMoney";
}

MoneyMoneyLocation MoneyMoneyLocation::standard()
{
    return MoneyMoneyLocation{supportDirectory() / "Database/MoneyMoney.sqlite"};
}

std::filesystem::path MoneyMoneyLocation::statementsDirectory() const
{
    // Two parent_path() steps go from .../Database/MoneyMoney.sqlite up to the support folder, so
    // Statements sits beside Database.
    return databaseURL.parent_path().parent_path() / "Statements";
}

std::filesystem::path MoneyMoneyLocation::journalURL() const
{
    std::filesystem::path journal = databaseURL;
    // += extends the file name itself, where / would add a path component.
    journal += "-journal";
    return journal;
}

MoneyMoneyLocation::Access MoneyMoneyLocation::checkAccess() const
{
    const int descriptor = open(databaseURL.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor >= 0) {
        close(descriptor);
        return Access::granted;
    }
    // Only ENOENT counts as missing; any other failure, such as a permission error, is denied.
    return errno == ENOENT ? Access::databaseNotFound : Access::denied;
}

std::optional<std::string> MoneyMoneyLocation::installedAppVersion()
{
    std::string path = infoPlistPath;
    // A variable that is set but empty is ignored.
    if (const char *root = std::getenv("QUILLBROOK_TEST_ROOT"); root && *root)
        path = std::string(root) + path;
    return platform::propertyListString(path, "CFBundleShortVersionString");
}

} // namespace quillbrook
