#pragma once

#include "database/AccountAccess.h"
#include "platform/PeerIdentity.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::agent {

// The names that tie the app, the background agent and quillbrook-mcp
// together, and what each side of an agent connection demands of the other.
struct AgentConfiguration {
    AgentConfiguration() = delete;

    // Name of the agent's socket (the mach service on macOS).
    static constexpr std::string_view machServiceName = "io.corvantis.quillbrook.agent";
    static constexpr std::string_view launchAgentPlistName = "io.corvantis.quillbrook.agent.plist";

    // Signing identifiers of the two programs.
    static constexpr std::string_view appIdentifier = "io.corvantis.quillbrook";
    static constexpr std::string_view mcpIdentifier = "io.corvantis.quillbrook.mcp";

    // What the agent demands of every process that connects: quillbrook-mcp
    // or the app, run by the agent's own user.
    static const platform::PeerRequirement &clientRequirement();
    // What a client demands of the agent before it pings it or hands it its
    // standard streams: the app program, run by the client's own user.
    static const platform::PeerRequirement &agentRequirement();

    // The program file name that stands for a signing identifier; the
    // identifier itself when it names none of ours.
    static std::string programName(std::string_view identifier);

private:
    static platform::PeerRequirement requirement(const std::vector<std::string_view> &identifiers);
};

// This build's number ("CFBundleVersion" on macOS), fixed when the program is
// compiled (QUILLBROOK_BUILD); nothing when the build set none.
std::optional<std::string> bundleBuild();

// Whether SQL queries are allowed: only when "sql_queries" and "all_accounts"
// are both true, since SQL cannot be limited to single accounts. Reads the
// preferences afresh at every call; safe on any thread; never fails.
struct SQLSetting {
    SQLSetting() = delete;

    static constexpr std::string_view key = "sql_queries";
    static constexpr std::string_view domain = "io.corvantis.quillbrook";

    static bool isOn(std::string_view domain);
};

// Which accounts agents may see, read afresh from the preferences at every
// call; safe on any thread; never fails. Missing values or values of another
// type read as nothing shared.
struct AccountAccessSetting {
    AccountAccessSetting() = delete;

    static constexpr std::string_view allAccountsKey = "all_accounts";
    static constexpr std::string_view sharedKey = "shared_accounts";

    static AccountAccess current(std::string_view domain);
};

} // namespace quillbrook::agent
