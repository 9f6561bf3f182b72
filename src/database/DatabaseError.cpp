#include "database/DatabaseError.h"

namespace quillbrook {

namespace {

// Texts that would be false on Linux, each beside the text it replaces: the password lives in the
// user's keyring (the Secret Service), where no MoneyMoney runs to put it or keep it up to date.
struct LinuxText {
    const char *original;
    const char *onLinux;
};

constexpr LinuxText noPasswordText{
    "MoneyMoney's database password is not in the keychain, or access to it was denied. In MoneyMoney › "
    "Einstellungen › Sicherheit, set a database password and enable \"MoneyMoney beim Start automatisch "
    "entsperren\"; then allow Quillbrook to use the keychain item.",
    "MoneyMoney's database password is not in the keyring. Store the database password set in MoneyMoney › "
    "Einstellungen › Sicherheit in your keyring with \"secret-tool store --label=MoneyMoney service MoneyMoney "
    "account Auto-Login\".",
};

constexpr LinuxText wrongPasswordText{
    "The password in MoneyMoney's keychain item does not open the database. Unlock MoneyMoney once so it updates "
    "the item.",
    "The password in MoneyMoney's keyring item does not open the database. Store the current database password in "
    "the item with \"secret-tool store --label=MoneyMoney service MoneyMoney account Auto-Login\".",
};

// Linux only: a server started outside the desktop session, with an environment that names no
// session bus, cannot ask the keyring at all; storing the password again would not help.
constexpr const char *keyringUnreachableText =
    "The keyring with MoneyMoney's database password could not be reached: no D-Bus session bus answered. Run "
    "quillbrook-mcp in your desktop session, or add DBUS_SESSION_BUS_ADDRESS or XDG_RUNTIME_DIR with their values "
    "from that session to the MCP client's environment settings for quillbrook-mcp.";

// Linux only: the Secret Service shows that the item is there without unlocking it, and storing it
// again would not help while the keyring stays locked. Nothing here may unlock it: that would prompt.
constexpr const char *keyringLockedText =
    "MoneyMoney's database password is in the keyring, but the keyring is locked. Unlock your keyring (logging in "
    "to your desktop session usually does, or use your keyring app); Quillbrook never asks for its password.";

} // namespace

std::string DatabaseError::description() const
{
    switch (m_case) {
    case Case::noPassword:
        return noPasswordText.onLinux;
    case Case::wrongPassword:
        return wrongPasswordText.onLinux;
    case Case::keyringUnreachable:
        return keyringUnreachableText;
    case Case::keyringLocked:
        return keyringLockedText;
    }
    return wrongPasswordText.onLinux;
}

} // namespace quillbrook
