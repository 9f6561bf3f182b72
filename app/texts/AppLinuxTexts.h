#pragma once

#include "server/LinuxTexts.h"

#include <array>

// The app's texts that would tell the user something false on Linux (keychain, Finder, Full Disk
// Access, Login Items, this Mac), each beside the text it replaces, as for the agent's texts. The
// app shows `onLinux` (a localization key like every other text); the README lists both.
namespace quillbrook::app::AppLinuxTexts {

// ---- Setup model: checks and sharing ----

// ---- Setup model: background service ----

// ---- Setup window ----

// Detail of the access row when MoneyMoney's database cannot be read. Linux has no Full Disk
// Access list: the file's and its folders' permissions decide.
inline constexpr LinuxText accessDenied{
    "Turn on Quillbrook under Privacy & Security › Full Disk Access. If it is missing from the list, drag the app "
    "there from the Finder.",
    "Quillbrook cannot read MoneyMoney’s database. Make sure your user may read it and every folder above it.",
};

// The access row's button; it shows MoneyMoney's database file (else its nearest folder), what a
// Linux user must fix. The row's second button, "Open…" (Full Disk Access), has nothing to open
// on Linux and is left out.
inline constexpr LinuxText showInFinder{"Show in Finder", "Show in File Manager"};

// The background-service row when Quillbrook runs from a transient place (an AppImage mount).
inline constexpr LinuxText moveToApplications{
    "Move Quillbrook to the Applications folder and open it from there.",
    "Quillbrook runs from a temporary location. Install it and open it from there.",
};

inline constexpr LinuxText serviceDoesNotStart{
    "The background service does not start. Restarting the Mac may help.",
    "The background service does not start. Restarting the computer may help.",
};

// ---- Client section ----

inline constexpr LinuxText clientNotInstalled{"%@ is not installed on this Mac.", "%@ is not installed on this computer."};

// For the clients whose one-click set-up is an install link (Cursor, VS Code, LM Studio): on Linux
// their app may be there without declaring the link's scheme.
inline constexpr LinuxText clientNotInstalledOrNoLinks{
    "%@ is not installed on this Mac.",
    "%@ is not installed on this computer, or it does not open its install links.",
};

inline constexpr LinuxText chatGPTNote{
    "Only ChatGPT with Codex can start local MCP servers like Quillbrook – ChatGPT Classic cannot.",
    "Only Codex can start local MCP servers like Quillbrook – ChatGPT in the browser cannot, and there is no "
    "ChatGPT app for Linux.",
};

// ---- Client catalogue ----

// ---- Desktop extension ----

// ---- Window shots ----

// Printed, followed by the window's id, when a picture could not be written. Shots are grabbed
// from the window itself, so no screen-recording permission is involved.
inline constexpr LinuxText windowShotNotWritten{
    "window shot not written (screen-recording permission of the terminal?): window ",
    "window shot not written (cannot write the file?): window ",
};

} // namespace quillbrook::app::AppLinuxTexts
