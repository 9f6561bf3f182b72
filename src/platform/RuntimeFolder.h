#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::platform {

// Where the service manager makes each user's runtime folder. Only tests point it elsewhere.
inline constexpr std::string_view runUserRoot = "/run/user";

// The user's runtime folder, where the desktop session keeps its sockets (the session bus, the
// agent's socket): $XDG_RUNTIME_DIR when it is set and absolute; else <runUser>/<uid> when that is
// a folder owned by this user and not a link, since MCP client apps often start their servers with
// a reduced environment that lacks XDG_RUNTIME_DIR; else nothing. The agent's socket and the
// session bus are both found through this one order, so the two cannot drift apart.
std::optional<std::string> runtimeFolder(std::string_view runUser = runUserRoot);

// `name` inside `folder`, with exactly one "/" between them.
std::string pathInFolder(const std::string &folder, std::string_view name);

} // namespace quillbrook::platform
