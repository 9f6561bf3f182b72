/*
 * Converts AgentStatus to and from its JSON form and trims its session list to a byte budget.
 * Dates travel as seconds since referenceDate. toJson and encode write the record; fromJson and
 * decode read it and reject any member of the wrong type. fitted measures encoded sizes to decide
 * how many of the oldest sessions can be listed and counts the rest.
 */
#include "agent/AgentStatus.h"

#include "platform/JsonText.h"

#include <limits>

namespace quillbrook::agent {

namespace {

double secondsSinceReference(AgentStatus::Date date)
{
    // The count is in seconds with fraction: referenceDate plus 90.5 s gives 90.5.
    return (date - AgentStatus::referenceDate).count();
}

template <typename Json>
const Json *member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    // The pointer points into `object` and is valid only while that object lives unchanged.
    return found == object.end() ? nullptr : &*found;
}

// An optional member: absent or null is nothing; otherwise it must be of the
// right type, else the record is unreadable (nullopt outside, false here).
template <typename T, typename Json>
bool readOptional(const Json &object, const char *key, std::optional<T> &target)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!value->is_boolean())
            return false;
    } else if constexpr (std::is_same_v<T, std::size_t>) {
        // A negative or fractional count makes the whole record unreadable rather than absent.
        if (!value->is_number_unsigned())
            return false;
    } else {
        if (!value->is_string())
            return false;
    }
    target = value->template get<T>();
    return true;
}

nlohmann::ordered_json sessionJson(const AgentStatus::Session &session)
{
    nlohmann::ordered_json entry;
    entry["client"] = session.client;
    entry["started"] = secondsSinceReference(session.started);
    return entry;
}

std::string encoded(const nlohmann::ordered_json &json)
{
    // An indent of -1 gives the compact form without spaces or line breaks; the replace handler
    // puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

nlohmann::ordered_json AgentStatus::toJson() const
{
    nlohmann::ordered_json object;
    object["version"] = version;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Session &session : sessions)
        list.push_back(sessionJson(session));
    object["sessions"] = std::move(list);
    if (bundlePath)
        object["bundlePath"] = *bundlePath;
    if (build)
        object["build"] = *build;
    if (replaced)
        object["replaced"] = *replaced;
    if (moreSessions)
        object["moreSessions"] = *moreSessions;
    return object;
}

std::string AgentStatus::encode() const
{
    return encoded(toJson());
}

AgentStatus AgentStatus::fitted(std::size_t maxBytes) const
{
    AgentStatus fit = *this;
    fit.sessions.clear();
    // The largest count there can be, so that what is measured holds whatever it says.
    fit.moreSessions = std::numeric_limits<std::size_t>::max();
    // The measured base is the largest it can be, since the widest moreSessions is counted; the
    // first entry needs no comma, so the total overestimates by one byte at most.
    std::size_t size = fit.encode().size();
    for (const Session &session : sessions) {
        // Each entry adds itself and a comma.
        const std::size_t entry = encoded(sessionJson(session)).size() + 1;
        // Filling stops at the first entry that does not fit, so the listed sessions are always
        // the oldest ones. With a base of 100, a maxBytes of 150 and two entries of 30 bytes each,
        // the first brings the total to 130 and the second would make 160, so only one is listed.
        if (size + entry > maxBytes)
            break;
        size += entry;
        fit.sessions.push_back(session);
    }
    // sessionCount includes this status's own moreSessions, so fitting an already fitted status
    // keeps the total count.
    const std::size_t rest = sessionCount() - fit.sessions.size();
    fit.moreSessions = rest > 0 ? std::optional(rest) : std::nullopt;
    return fit;
}

std::optional<AgentStatus> AgentStatus::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    AgentStatus status;
    const nlohmann::json *version = member(object, "version");
    if (!version || !version->is_string())
        return std::nullopt;
    status.version = version->get<std::string>();

    const nlohmann::json *sessions = member(object, "sessions");
    if (!sessions || !sessions->is_array())
        return std::nullopt;
    for (const nlohmann::json &entry : *sessions) {
        if (!entry.is_object())
            return std::nullopt;
        const nlohmann::json *client = member(entry, "client");
        const nlohmann::json *started = member(entry, "started");
        // is_number accepts whole numbers as well, and both read back as double seconds.
        if (!client || !client->is_string() || !started || !started->is_number())
            return std::nullopt;
        status.sessions.push_back(Session{
            client->get<std::string>(),
            referenceDate + std::chrono::duration<double>(started->get<double>()),
        });
    }

    // These four are checked only after the required members have been read, and members that are
    // not known are never looked at.
    if (!readOptional(object, "bundlePath", status.bundlePath) || !readOptional(object, "build", status.build) ||
        !readOptional(object, "replaced", status.replaced) || !readOptional(object, "moreSessions", status.moreSessions))
        return std::nullopt;
    return status;
}

std::optional<AgentStatus> AgentStatus::decode(std::string_view data)
{
    const auto object = platform::parseJsonObject(data);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

} // namespace quillbrook::agent
