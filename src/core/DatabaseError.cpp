#include "core/DatabaseError.h"

namespace quillbrook {

namespace {

constexpr const char *wrongPasswordText =
    "The password in MoneyMoney's keychain item does not open the database. Unlock MoneyMoney once so it updates "
    "the item.";

// A server started outside the desktop session, with an environment that names no session bus,
// cannot ask the keyring at all; storing the password again would not help.
constexpr const char *keyringUnreachableText =
    "The keyring with MoneyMoney's database password could not be reached: no D-Bus session bus answered. Run "
    "quillbrook-mcp in your desktop session, or add DBUS_SESSION_BUS_ADDRESS or XDG_RUNTIME_DIR with their values "
    "from that session to the MCP client's environment settings for quillbrook-mcp.";

} // namespace

std::string DatabaseError::description() const
{
    switch (m_case) {
    case Case::noPassword:
        return "MoneyMoney's database password is not in the keychain, or access to it was denied. In MoneyMoney "
               "› Einstellungen › Sicherheit, set a database password and enable \"MoneyMoney beim Start "
               "automatisch entsperren\"; then allow Quillbrook to use the keychain item.";
    case Case::wrongPassword:
        return wrongPasswordText;
    case Case::keyringUnreachable:
        return keyringUnreachableText;
    }
    return wrongPasswordText;
}

} // namespace quillbrook
