#pragma once

#include <string_view>

namespace quillbrook::mcp {

// What "quillbrook-mcp --help" prints; the manual page quillbrook-mcp(1) says the same (a test
// compares them).
inline constexpr std::string_view usage =
    R"(Usage: quillbrook-mcp [--direct] [--no-sql]
       quillbrook-mcp --help | --version

Quillbrook's MCP server: gives an MCP client app read-only access to MoneyMoney's data over
standard input and output. MCP client apps start it; it hands the session to Quillbrook's
background agent, or serves it itself when the agent cannot be reached.

Options:
  --direct    Serve the session in this process, without the background agent.
  --no-sql    Never offer the sql_query tool or the schema guide, whatever the settings say.
  --help      Print this text and exit.
  --version   Print the version and build and exit.
)";

} // namespace quillbrook::mcp
