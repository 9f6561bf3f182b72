#include "tools/ReplyEncoding.h"

#include "database/DataState.h"
#include "database/MoneyMoneyDatabase.h"
#include "tools/Payloads.h"
#include "tools/Tools.h"

#include <cmath>

namespace quillbrook::tools {

namespace {

constexpr const char *schemaWarning =
    "Warning: Quillbrook has not been verified against this version of MoneyMoney's database. Results may be "
    "incomplete or wrong. Tell the user, and suggest checking for a Quillbrook update.";
constexpr const char *restrictedScope =
    "Only the accounts the user shares with agents: there may be others, and totals, lists and searches leave "
    "them out. Say so when it matters, e.g. for net worth.";

// JSON pointer escaping of one key: "~" as "~0", "/" as "~1".
std::string pointerToken(const std::string &key)
{
    std::string token;
    for (const char c : key) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

// Throws ReplyEncodingError for the first non-finite number, in document order.
void requireFiniteNumbers(const nlohmann::json &value, const std::string &location)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            throw ReplyEncodingError(location.empty() ? "/" : location);
        break;
    case nlohmann::json::value_t::array:
        for (std::size_t i = 0; i < value.size(); ++i)
            requireFiniteNumbers(value[i], location + "/" + std::to_string(i));
        break;
    case nlohmann::json::value_t::object:
        for (const auto &[key, member] : value.items())
            requireFiniteNumbers(member, location + "/" + pointerToken(key));
        break;
    default:
        break;
    }
}

} // namespace

std::string ReplyEncodingError::description() const
{
    return "The reply could not be encoded: the number at " + m_location + " is not finite.";
}

std::string replyText(const nlohmann::json &reply)
{
    requireFiniteNumbers(reply, "");
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ToolResult Tools::json(const nlohmann::json &payload, const DataState &data) const
{
    Reply reply{payload};
    // Taken as the payload's operation ended, in its turn: the envelope describes the data just
    // after the payload was made, and the call waits for the object once.
    reply.dataAsOf = data.asOf;
    if (!data.schemaVerified)
        reply.warning = schemaWarning;
    // The sharing choice is no state of the object: reading it takes no turn.
    if (database && database->isRestricted())
        reply.accountScope = restrictedScope;
    const std::string text = replyText(recordJson(reply));
    ToolResult result;
    result.content = nlohmann::json::array({{{"type", "text"}, {"text", text}}});
    // The text, read back: exactly what the text says, also where invalid UTF-8 was replaced.
    result.structuredContent = nlohmann::json::parse(text);
    return result;
}

} // namespace quillbrook::tools
