#pragma once

#include "server/LinuxTexts.h"

#include <array>

// The app's texts that would tell the user something false on Linux (keychain, Finder, Full Disk
// Access, Login Items, this Mac), each beside the text it replaces, as for the agent's texts. The
// app shows `onLinux` (a localization key like every other text); the README lists both.
namespace quillbrook::app::AppLinuxTexts {

// ---- Setup model: checks and sharing ----

// The database check, when the keyring's password does not open the database.
inline constexpr LinuxText wrongPassword{
    "The password in MoneyMoney’s keychain item does not open the database. Unlock MoneyMoney once so it "
    "updates the item.",
    "The password in MoneyMoney’s keyring item does not open the database. Store the current database password "
    "again with: secret-tool store --label=MoneyMoney service MoneyMoney account Auto-Login",
};

// The database check, when no password could be had from the keyring.
inline constexpr LinuxText noPassword{
    "MoneyMoney’s keychain item holds no password, or access to it was denied. In MoneyMoney › Settings › "
    "Security, set a database password and turn on unlocking MoneyMoney automatically at launch.",
    "MoneyMoney’s keyring item holds no password, or the keyring is locked. Unlock your keyring, or store "
    "MoneyMoney’s database password with: secret-tool store --label=MoneyMoney service MoneyMoney account "
    "Auto-Login",
};

// The database check, when the count query gives no row or no integers (the platform's own
// invalid-value error text on macOS).
inline constexpr LinuxText countsNotNumbers{
    "The data couldn’t be read because it isn’t in the correct format.",
    "MoneyMoney’s database returned counts that are not numbers.",
};

// ---- Setup model: background service ----

// ---- Setup window ----

// ---- Client section ----

// ---- Client catalogue ----

// ---- Desktop extension ----

// ---- Window shots ----

} // namespace quillbrook::app::AppLinuxTexts
