#include "agent/AgentConfiguration.h"

namespace quillbrook::agent {

const platform::PeerRequirement &AgentConfiguration::clientRequirement()
{
    static const platform::PeerRequirement value = requirement({mcpIdentifier, appIdentifier});
    return value;
}

const platform::PeerRequirement &AgentConfiguration::agentRequirement()
{
    static const platform::PeerRequirement value = requirement({appIdentifier});
    return value;
}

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

platform::Preferences sharedSettings(std::string_view domain)
{
    using Kind = platform::Preferences::Kind;
    return platform::Preferences(std::string(domain), {{std::string(SQLSetting::key), Kind::boolean},
                                                       {std::string(AccountAccessSetting::allAccountsKey), Kind::boolean},
                                                       {std::string(AccountAccessSetting::sharedKey), Kind::texts}});
}

bool SQLSetting::isOn(std::string_view domain)
{
    const auto value = sharedSettings(domain).checkedValue(key);
    // A launch argument is a text, never true.
    if (!value || !value->is_boolean() || !value->get<bool>())
        return false;
    return AccountAccessSetting::current(domain).allAccounts;
}

AccountAccess AccountAccessSetting::current(std::string_view domain)
{
    const platform::Preferences preferences = sharedSettings(domain);
    AccountAccess access;
    if (const auto all = preferences.checkedValue(allAccountsKey); all && all->is_boolean())
        access.allAccounts = all->get<bool>();
    if (const auto shared = preferences.checkedValue(sharedKey); shared && shared->is_array()) {
        for (const auto &element : *shared) {
            if (element.is_string())
                access.shared.insert(element.get<std::string>());
        }
    }
    return access;
}

} // namespace quillbrook::agent
