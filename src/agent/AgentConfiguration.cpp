/*
 * Builds what each side of an agent connection demands of the other, by mapping signing
 * identifiers to program file names, and reads the shared settings that decide SQL and account
 * access. The two requirements are built once, on first use, and kept; the settings are read
 * afresh through sharedSettings at every call. accessIn is the one place that turns the read
 * values into an AccountAccess, so SQLSetting and AccountAccessSetting agree on how missing or
 * wrongly typed values read.
 */
#include "agent/AgentConfiguration.h"

#include "tools/QuillbrookServer.h"

namespace quillbrook::agent {

const platform::PeerRequirement &AgentConfiguration::clientRequirement()
{
    // A function-local static is initialised once, even when threads race on the first call, and
    // every call returns that same object.
    static const platform::PeerRequirement value = requirement({mcpIdentifier, appIdentifier});
    return value;
}

const platform::PeerRequirement &AgentConfiguration::agentRequirement()
{
    static const platform::PeerRequirement value = requirement({appIdentifier});
    return value;
}

// The identifiers go in the order given, so the client requirement lists quillbrook-mcp before
// quillbrook.
std::string AgentConfiguration::programName(std::string_view identifier)
{
    // On this platform a signing identifier is the program's file name.
    if (identifier == appIdentifier)
        return "quillbrook";
    if (identifier == mcpIdentifier)
        return "quillbrook-mcp";
    return std::string(identifier);
}

platform::PeerRequirement AgentConfiguration::requirement(const std::vector<std::string_view> &identifiers)
{
    platform::PeerRequirement result;
    for (std::string_view identifier : identifiers)
        result.programs.push_back(programName(identifier));
    return result;
}

std::optional<std::string> bundleBuild()
{
#ifdef QUILLBROOK_BUILD
    return std::string(QUILLBROOK_BUILD);
#else
    return std::nullopt;
#endif
}

std::string versionLine()
{
    // Without QUILLBROOK_BUILD the line ends in "(build 0)".
    return std::string(tools::QuillbrookServer::version) + " (build " + bundleBuild().value_or("0") + ")";
}

platform::Preferences sharedSettings(std::string_view domain)
{
    using Kind = platform::Preferences::Kind;
    return platform::Preferences(std::string(domain), {{std::string(SQLSetting::key), Kind::boolean},
                                                       {std::string(AccountAccessSetting::allAccountsKey), Kind::boolean},
                                                       {std::string(AccountAccessSetting::sharedKey), Kind::texts}});
}

namespace {

// The access the settings give, from values read together.
AccountAccess accessIn(const nlohmann::json &settings)
{
    AccountAccess access;
    // A value of the wrong kind is skipped and reads as absent, and so do non-text elements of the
    // shared list.
    if (const auto all = settings.find(AccountAccessSetting::allAccountsKey); all != settings.end() && all->is_boolean())
        access.allAccounts = all->get<bool>();
    if (const auto shared = settings.find(AccountAccessSetting::sharedKey); shared != settings.end() && shared->is_array()) {
        for (const auto &element : *shared) {
            if (element.is_string())
                access.shared.insert(element.get<std::string>());
        }
    }
    return access;
}

} // namespace

bool SQLSetting::isOn(std::string_view domain)
{
    const nlohmann::json settings = sharedSettings(domain).checkedValues();
    const auto value = settings.find(key);
    // A launch argument is a text, never true.
    if (value == settings.end() || !value->is_boolean() || !value->get<bool>())
        return false;
    // "sql_queries" being true is not enough: the answer is then what "all_accounts" reads as, so
    // a missing "all_accounts" still gives false.
    return accessIn(settings).allAccounts;
}

AccountAccess AccountAccessSetting::current(std::string_view domain)
{
    return accessIn(sharedSettings(domain).checkedValues());
}

} // namespace quillbrook::agent
