/*
 * Reads and writes the updater's JSON entries in the shared settings domain, opening the
 * preferences afresh on each call. Writes return the text of a thrown exception rather than
 * letting it escape.
 */
#include "updates/UpdatePreferences.h"

#include "platform/Preferences.h"
#include "agent/AgentConfiguration.h"

#include <exception>

namespace quillbrook::app::UpdatePreferences {

namespace {

constexpr const char *lastCheckKey = "updates_last_check";

platform::Preferences preferences()
{
    return agent::sharedSettings(agent::SQLSetting::domain);
}

std::optional<QString> store(const char *key, const nlohmann::json &value)
{
    try {
        preferences().setValue(key, value);
        return std::nullopt;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
}

} // namespace

bool flag(const char *key, bool absent)
{
    const auto value = preferences().value(key);
    // A non-boolean value, such as the number 1, counts as absent.
    return value && value->is_boolean() ? value->get<bool>() : absent;
}

bool hasValue(const char *key)
{
    return preferences().value(key).has_value();
}

std::optional<QString> setFlag(const char *key, bool value)
{
    return store(key, value);
}

std::optional<QDateTime> lastCheck()
{
    const auto value = preferences().value(lastCheckKey);
    if (!value || !value->is_number())
        return std::nullopt;
    // The stored value is whole seconds since the epoch, read back in UTC; a string or other
    // non-number gives nothing.
    return QDateTime::fromSecsSinceEpoch(value->get<qint64>(), Qt::UTC);
}

bool setLastCheck(const QDateTime &when)
{
    // True when store reported no error.
    return !store(lastCheckKey, when.toSecsSinceEpoch());
}

} // namespace quillbrook::app::UpdatePreferences
