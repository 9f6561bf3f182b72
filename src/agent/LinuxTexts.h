#pragma once

#include <array>
#include <string_view>

namespace quillbrook::agent {

// Texts of the agent and quillbrook-mcp that would tell the user something false on Linux
// (macOS permissions, Quillbrook.app, code signatures), each beside the text it replaces. The
// program says `onLinux`; `original` stays here so the two can be compared word by word.
struct LinuxText {
    std::string_view original;
    std::string_view onLinux;
};

namespace LinuxTexts {

// quillbrook-mcp's line on standard error when it falls back to serving directly.
inline constexpr LinuxText agentNotReachable{
    "Quillbrook agent not reachable; serving directly. Open Quillbrook.app to enable its background service.",
    "Quillbrook agent not reachable; serving directly. Open Quillbrook to enable its background service.",
};

// The access hint of a quillbrook-mcp that fell back to serving directly; the path under which
// the program was started follows it directly.
inline constexpr LinuxText directAccessHint{
    "This quillbrook-mcp could not reach Quillbrook's background service, so it tried to read MoneyMoney's data "
    "itself, which macOS only allows if the MCP client app has that permission. Do not give the client Full Disk "
    "Access. Instead: open Quillbrook.app and make sure all its checks are green, and configure the MCP client to "
    "run the quillbrook-mcp inside Quillbrook.app (Quillbrook.app/Contents/MacOS/quillbrook-mcp); only that signed "
    "copy may use the background service. Currently running: ",
    "This quillbrook-mcp could not reach Quillbrook's background service, so it tried to read MoneyMoney's data "
    "itself, which Linux only allows if the MCP client app runs as a user who may read MoneyMoney's files and "
    "keyring. Do not loosen the permissions of MoneyMoney's files for the client. Instead: open Quillbrook and make "
    "sure all its checks are green, and configure the MCP client to run the quillbrook-mcp installed with "
    "Quillbrook (beside the quillbrook program); only a quillbrook-mcp run by your own user may use the background "
    "service. Currently running: ",
};

inline constexpr std::array all{agentNotReachable, directAccessHint};

} // namespace LinuxTexts

} // namespace quillbrook::agent
