#pragma once

#include "agent/LinuxTexts.h"

#include <array>

// The app's texts that would tell the user something false on Linux (keychain, Finder, Full Disk
// Access, Login Items, this Mac), each beside the text it replaces, as for the agent's texts. The
// app shows `onLinux` (a localization key like every other text); the README lists both.
namespace quillbrook::app::AppLinuxTexts {

using agent::LinuxText;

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
    "MoneyMoney’s keyring item holds no password. Store MoneyMoney’s database password with: secret-tool store "
    "--label=MoneyMoney service MoneyMoney account Auto-Login",
};

// The database check, Linux only: the item is there but its keyring is locked (the keyring shows
// that without unlocking it), so storing it again would not help.
inline constexpr const char *keyringLocked =
    "MoneyMoney’s keyring item is in a locked keyring. Unlock your keyring, then check again.";

// The database check, Linux only: the app itself found no session bus, so the keyring could not be
// asked. The agents' text speaks of an MCP client's environment; here the app's own start is at fault.
inline constexpr const char *keyringUnreachable =
    "The keyring with MoneyMoney’s database password could not be reached: Quillbrook runs without a D-Bus session "
    "bus. Open Quillbrook from your desktop session (its menu or launcher), where the keyring runs.";

// The database check, when the count query gives no row or no integers (the platform's own
// invalid-value error text on macOS).
inline constexpr LinuxText countsNotNumbers{
    "The data couldn’t be read because it isn’t in the correct format.",
    "MoneyMoney’s database returned counts that are not numbers.",
};

// ---- Setup model: background service ----

// ---- Setup window ----

// Detail of the access row when there is no database: its "%@" takes the path looked at. On Linux
// the file is a copy of MoneyMoney's folder from the Mac, which the user must put there.
inline constexpr LinuxText databaseNotFound{
    "MoneyMoney’s database was not found.",
    "MoneyMoney’s database was not found at %@. Copy the folder Library/Containers/com.moneymoney-app.retail from "
    "your Mac’s home folder into your home folder here.",
};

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
    "The background service does not start. “Enable” registers it again.",
};

inline constexpr std::array setupWindow{databaseNotFound, accessDenied, showInFinder, moveToApplications,
                                        serviceDoesNotStart};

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

inline constexpr std::array clientSection{clientNotInstalled, clientNotInstalledOrNoLinks, chatGPTNote};

// ---- Client catalogue ----

// ChatGPT's terminal instructions: there is no ChatGPT app for Linux; the Codex IDE extension shares
// the codex command's configuration.
inline constexpr LinuxText codexTerminalInstructions{
    "Run this in Terminal; it needs the codex command line tool. ChatGPT uses the same configuration – restart it "
    "afterwards and start a new chat:",
    "Run this in a terminal; it needs the codex command line tool. The Codex IDE extension uses the same "
    "configuration – restart it afterwards and start a new chat:",
};

inline constexpr LinuxText codexConfigurationInstructions{
    "Add this table to ~/.codex/config.toml, which ChatGPT and the codex command share. Then restart ChatGPT and "
    "start a new chat:",
    "Add this table to ~/.codex/config.toml, which the codex command and the Codex IDE extension share. Then "
    "restart Codex and start a new chat:",
};

// Claude Code and Gemini CLI: Linux has no app called Terminal.
inline constexpr LinuxText terminalInstructions{
    "Run this in Terminal. The server is then available in all projects:",
    "Run this in a terminal. The server is then available in all projects:",
};

inline constexpr LinuxText vsCodeInstructions{
    "Run this in Terminal to add Quillbrook to your VS Code user profile, or use the command “MCP: Add Server…”:",
    "Run this in a terminal to add Quillbrook to your VS Code user profile, or use the command “MCP: Add "
    "Server…”:",
};

inline constexpr LinuxText lmStudioInstructions{
    "In LM Studio, open Program › Install › Edit mcp.json and add this entry under \"mcpServers\". With a local "
    "model, your data stays on this Mac.",
    "In LM Studio, open Program › Install › Edit mcp.json and add this entry under \"mcpServers\". With a local "
    "model, your data stays on this computer.",
};

inline constexpr LinuxText lmStudioInstallNote{
    "LM Studio asks you to confirm. With a local model, your data stays on this Mac.",
    "LM Studio asks you to confirm. With a local model, your data stays on this computer.",
};

// The setup prompt for a named client: its five "%@" take the title, the server path and the
// title three times.
inline constexpr LinuxText clientSetupPrompt{
    "Please set up the local MCP server “Quillbrook” for me in %@. Quillbrook gives read-only access to my "
    "MoneyMoney banking data.\n"
    "- Name: quillbrook\n"
    "- Transport: stdio (a local process – no URL, no port)\n"
    "- Command: %@\n"
    "- No arguments, no environment variables\n"
    "Find out where %@ keeps its MCP configuration on this Mac, add the entry in exactly the format %@ expects and "
    "keep all existing entries. If you cannot change the configuration yourself, tell me step by step what to do. "
    "Then tell me whether %@ needs to be restarted.",
    "Please set up the local MCP server “Quillbrook” for me in %@. Quillbrook gives read-only access to my "
    "MoneyMoney banking data.\n"
    "- Name: quillbrook\n"
    "- Transport: stdio (a local process – no URL, no port)\n"
    "- Command: %@\n"
    "- No arguments, no environment variables\n"
    "Find out where %@ keeps its MCP configuration on this computer, add the entry in exactly the format %@ expects "
    "and keep all existing entries. If you cannot change the configuration yourself, tell me step by step what to "
    "do. Then tell me whether %@ needs to be restarted.",
};

// The setup prompt for any other client: its one "%@" takes the server path.
inline constexpr LinuxText otherSetupPrompt{
    "Please set up the local MCP server “Quillbrook” for me in this app. Quillbrook gives read-only access to my "
    "MoneyMoney banking data.\n"
    "- Name: quillbrook\n"
    "- Transport: stdio (a local process – no URL, no port)\n"
    "- Command: %@\n"
    "- No arguments, no environment variables\n"
    "Find out where this app keeps its MCP configuration on this Mac, add the entry in exactly the expected format "
    "and keep all existing entries. If you cannot change the configuration yourself, tell me step by step what to "
    "do. Then tell me whether the app needs to be restarted.",
    "Please set up the local MCP server “Quillbrook” for me in this app. Quillbrook gives read-only access to my "
    "MoneyMoney banking data.\n"
    "- Name: quillbrook\n"
    "- Transport: stdio (a local process – no URL, no port)\n"
    "- Command: %@\n"
    "- No arguments, no environment variables\n"
    "Find out where this app keeps its MCP configuration on this computer, add the entry in exactly the expected "
    "format and keep all existing entries. If you cannot change the configuration yourself, tell me step by step "
    "what to do. Then tell me whether the app needs to be restarted.",
};

inline constexpr std::array catalogue{codexTerminalInstructions, codexConfigurationInstructions, terminalInstructions,
                                      vsCodeInstructions,        lmStudioInstructions,           lmStudioInstallNote,
                                      clientSetupPrompt,         otherSetupPrompt};

// ---- Desktop extension ----

// The platforms of the extension's manifest ("compatibility"), as the one array element.
inline constexpr LinuxText extensionPlatform{"darwin", "linux"};

// Line 2 of the extension's launcher script.
inline constexpr LinuxText launcherComment{
    "# Starts Quillbrook's MCP server inside Quillbrook.app (written by Quillbrook, ADR 0018).",
    "# Starts Quillbrook's MCP server where Quillbrook is installed (written by Quillbrook, ADR 0018).",
};

inline constexpr std::array desktopExtension{extensionPlatform, launcherComment};

// ---- Window shots ----

// Printed, followed by the window's id, when a picture could not be written. Shots are grabbed
// from the window itself, so no screen-recording permission is involved.
inline constexpr LinuxText windowShotNotWritten{
    "window shot not written (screen-recording permission of the terminal?): window ",
    "window shot not written (cannot write the file?): window ",
};

inline constexpr std::array windowShots{windowShotNotWritten};

} // namespace quillbrook::app::AppLinuxTexts
