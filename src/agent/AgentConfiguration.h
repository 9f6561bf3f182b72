#pragma once

#include "database/AccountAccess.h"
#include "platform/PeerIdentity.h"
#include "platform/Preferences.h"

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

// The version as both programs' "--version" prints it after their name: "1.4.0 (build 12)".
std::string versionLine();

// The settings file of `domain` as every program opens it: it knows the keys
// that agents read and the kind of value each must hold, so that a value of
// another kind is reported (and never written over) rather than read as a
// default.
platform::Preferences sharedSettings(std::string_view domain);

// Whether SQL queries are allowed: only when "sql_queries" and "all_accounts"
// are both true, since SQL cannot be limited to single accounts. Reads the
// preferences afresh at every call; safe on any thread. A missing file or key
// reads as false; a file that cannot be used, or a value of another kind than
// true or false, throws platform::PreferencesFileError, whose text names the
// file and what to do: a broken file must not pass for "nothing allowed".
struct SQLSetting {
    SQLSetting() = delete;

    static constexpr std::string_view key = "sql_queries";
    static constexpr std::string_view domain = "io.corvantis.quillbrook";

    static bool isOn(std::string_view domain);
};

// Which accounts agents may see, read afresh from the preferences at every
// call; safe on any thread. Missing values read as nothing shared; a file that
// cannot be used, or values of another kind, throw
// platform::PreferencesFileError, so that agents and the app can say why they
// see nothing.
struct AccountAccessSetting {
    AccountAccessSetting() = delete;

    static constexpr std::string_view allAccountsKey = "all_accounts";
    static constexpr std::string_view sharedKey = "shared_accounts";

    static AccountAccess current(std::string_view domain);
};

} // namespace quillbrook::agent
