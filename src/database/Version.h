#pragma once

namespace quillbrook {

// The one version text: MCP server version, agent ping answer and status version.
inline constexpr const char *kVersion = "1.0";

} // namespace quillbrook
