#include "agent/AgentConfiguration.h"

#include "platform/Preferences.h"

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

bool SQLSetting::isOn(std::string_view domain)
{
    const platform::Preferences preferences{std::string(domain)};
    const auto value = preferences.value(key);
    if (!value || !value->is_boolean() || !value->get<bool>())
        return false;
    return AccountAccessSetting::current(domain).allAccounts;
}

AccountAccess AccountAccessSetting::current(std::string_view domain)
{
    const platform::Preferences preferences{std::string(domain)};
    AccountAccess access;
    if (const auto all = preferences.value(allAccountsKey); all && all->is_boolean())
        access.allAccounts = all->get<bool>();
    if (const auto shared = preferences.value(sharedKey); shared && shared->is_array()) {
        std::set<std::string> identifiers;
        bool allTexts = true;
        for (const auto &element : *shared) {
            if (!element.is_string()) {
                allTexts = false;
                break;
            }
            identifiers.insert(element.get<std::string>());
        }
        if (allTexts)
            access.shared = std::move(identifiers);
    }
    return access;
}

} // namespace quillbrook::agent
