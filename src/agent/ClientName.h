#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillbrook::agent {

// The name of the app in `path`: its first component (from the root) that ends with ".app",
// without those four characters, so an app nested inside another app's bundle is named after the
// outer one. Nothing when no component does.
std::optional<std::string> appName(std::string_view path);

// Where the naming looks: the process entries, the files they name and the desktop entries. The
// defaults are the running system's; a test points them into a fixture.
struct ProcessWorld {
    std::string processFolder = "/proc";
    // Put before every path a process names (its program, its script, their package files).
    std::string rootFolder;
    // Folders of desktop entries; empty: the user's and the system's (platform::applicationFolders).
    std::vector<std::string> applicationFolders;
    // Where a bare program name in an entry's Exec= is looked for; empty: $PATH.
    std::string searchPath;
};

// The name under which the agent lists the MCP client app that started process `parent`'s
// child, the name a user knows the client by:
// - for an interpreter (node, bun, deno, python…), the program it runs: the process title the
//   program set ("claude"), else the name the script's package gives it in "bin", else the
//   package's name, else the script's file name ("gemini"); an interpreter's own desktop entry
//   names nothing;
// - the Name= of the desktop entry that starts the parent's program (its Exec= program, an
//   AppImage the program runs from, or the Flatpak app it runs in), or the app in its path
//   ("Claude" for Claude.app); of the parent and its ancestors that are such apps, one after
//   the other, the outermost;
// - else the parent's program as it was started (the base name of its argument zero, without
//   ".exe": "claude" for Claude Code's claude.exe), followed by the first app among its
//   ancestors ("bash (Konsole)"), or alone;
// "pid N" when the parent's executable cannot be read.
std::string clientName(pid_t parent, const ProcessWorld &world = {});

// clientName() of this process's parent.
std::string clientName();

// The longest client name the agent keeps, in bytes: its status reply lists the name of every
// session and must fit one frame.
inline constexpr std::size_t maxClientNameBytes = 256;

// `name` (UTF-8) cut to at most maxClientNameBytes, at the start of a character.
std::string cappedClientName(std::string_view name);

// `name` as text to print, log or show: each control character (C0, DEL, C1), each bidirectional
// control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and each byte that is not
// part of UTF-8 becomes U+FFFD. A client names itself, so its name could otherwise set a
// terminal's title, clear the screen, forge lines of a log or show its text in another order.
std::string printableClientName(std::string_view name);

} // namespace quillbrook::agent
