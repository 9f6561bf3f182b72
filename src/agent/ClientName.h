#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillbrook::agent {

// The name of the app in `path`: its first component (from the root) that ends with ".app",
// without those four characters, so an app nested inside another app's bundle is named after the
// outer one. Nothing when no component does.
std::optional<std::string> appName(std::string_view path);

// The name under which the agent lists the MCP client app that started process `parent`'s child:
// the app in the parent's executable path ("Claude"); else the parent's program name followed by
// the first app among its ancestors ("node (Terminal)"); else the program name alone; "pid N"
// when the parent's executable cannot be read.
std::string clientName(pid_t parent);

// clientName() of this process's parent.
std::string clientName();

// The longest client name the agent keeps, in bytes: its status reply lists the name of every
// session and must fit one frame.
inline constexpr std::size_t maxClientNameBytes = 256;

// `name` (UTF-8) cut to at most maxClientNameBytes, at the start of a character.
std::string cappedClientName(std::string_view name);

} // namespace quillbrook::agent
