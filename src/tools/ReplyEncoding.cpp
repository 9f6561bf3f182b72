#include "tools/ReplyEncoding.h"

#include "database/DataState.h"
#include "database/MoneyMoneyDatabase.h"
#include "tools/Payloads.h"
#include "protocol/JsonRpc.h"
#include "protocol/ReplyTurn.h"
#include "tools/Tools.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// The JSON pointer below `value` of its first number that is not finite, in document order ("" for
// `value` itself); none when every number is finite. The pointer is written only for a number
// found: a reply of many values is walked without a text for each.
std::optional<std::string> firstNonFinite(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            return std::string();
        break;
    case nlohmann::json::value_t::array: {
        const auto &elements = value.get_ref<const nlohmann::json::array_t &>();
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (std::optional<std::string> below = firstNonFinite(elements[i]))
                return "/" + std::to_string(i) + *below;
        break;
    }
    case nlohmann::json::value_t::object:
        for (const auto &[key, member] : value.get_ref<const nlohmann::json::object_t &>())
            if (std::optional<std::string> below = firstNonFinite(member))
                return "/" + pointerToken(key) + *below;
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Throws ReplyEncodingError for the first non-finite number, in document order.
void requireFiniteNumbers(const nlohmann::json &value)
{
    if (const std::optional<std::string> location = firstNonFinite(value))
        throw ReplyEncodingError(location->empty() ? "/" : *location);
}

} // namespace

std::string ReplyEncodingError::description() const
{
    return "The reply could not be encoded: the number at " + m_location + " is not finite.";
}

std::string ReplyTooLargeError::description() const
{
    // A reply stopped while it was made has no length yet.
    std::string text = m_bytes == 0 ? "The reply would be longer than fits in one " + protocol::jsonrpc::messageLimit() + "."
                                    : "The reply would be " + protocol::jsonrpc::beyondMessageLimit(m_bytes) + ".";
    if (!m_advice.empty())
        text += " " + m_advice;
    return text;
}

JsonTextSize jsonTextSize(std::string_view text)
{
    JsonTextSize size{text.size(), 0};
    const char *at = text.data();
    const char *const end = at + text.size();
#if defined(__SSE2__) && defined(__x86_64__)
    // Sixteen bytes at a compare: each match adds one to its byte's count (a compare gives -1), and
    // the counts are summed before any byte of them can pass 255. A large reply is counted at a
    // third of an instruction a byte, against a dozen for a byte at a time.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - at >= 16) {
        const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(end - at) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            counts = _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        size.quotesAndBackslashes += static_cast<std::size_t>(_mm_cvtsi128_si64(sums))
            + static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; at < end; ++at)
        size.quotesAndBackslashes += (*at == '"' || *at == '\\') ? 1 : 0;
    return size;
}

std::string replyText(const nlohmann::json &reply)
{
    if (reply.is_object())
        return replyText(reply, nlohmann::json::object());
    requireFiniteNumbers(reply);
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string replyText(const nlohmann::json &payload, const nlohmann::json &envelope)
{
    requireFiniteNumbers(payload);
    std::string text;
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(text),
                                                        ' ', nlohmann::json::error_handler_t::replace);
    const auto member = [&](const std::string &key, const nlohmann::json &value) {
        text.push_back(text.empty() ? '{' : ',');
        writer.dump(nlohmann::json(key), false, false, 0);
        text.push_back(':');
        writer.dump(value, false, false, 0);
    };
    // Both objects keep their members in key order: merge them, the envelope's value winning.
    auto own = payload.items().begin();
    auto added = envelope.items().begin();
    while (own != payload.items().end() || added != envelope.items().end()) {
        if (added == envelope.items().end() || (own != payload.items().end() && own.key() < added.key())) {
            member(own.key(), own.value());
            ++own;
            continue;
        }
        if (own != payload.items().end() && own.key() == added.key())
            ++own;
        member(added.key(), added.value());
        ++added;
    }
    if (text.empty())
        text.push_back('{');
    text.push_back('}');
    return text;
}

std::size_t replyFootprint(std::size_t textBytes, std::size_t values)
{
    return replyTextCopies * textBytes + replyValueCost * values;
}

nlohmann::json Tools::envelope(const DataState &data) const
{
    Reply reply;
    // Taken as the payload's operation ended, in its turn: the envelope describes the data just
    // after the payload was made, and the call waits for the object once.
    reply.dataAsOf = data.asOf;
    if (!data.schemaVerified)
        reply.warning = schemaWarning;
    // The sharing choice is no state of the object: reading it takes no turn.
    if (database && database->isRestricted())
        reply.accountScope = restrictedScope;
    // The envelope alone: its members are written among the payload's.
    return recordJson(reply);
}

ToolResult Tools::json(const nlohmann::json &payload, const DataState &data) const
{
    return json(payload, envelope(data));
}

ToolResult Tools::json(const nlohmann::json &payload, const nlohmann::json &envelope) const
{
    if (!payload.is_object())
        throw std::invalid_argument("a reply's payload must be a JSON object");
    // Written among the payload's members: the reply is never a tree of its own.
    std::string text = replyText(payload, envelope);
    // Refused before it takes its turn or is copied into the response.
    const std::size_t written = ToolResult::encodedReplySize(text);
    if (written > protocol::ReplyTurn::resultRoom())
        throw ReplyTooLargeError(written);
    protocol::ReplyTurn::hold(replyFootprint(text.size(), 0));
    ToolResult result = ToolResult::reply(std::move(text));
    result.encodedBytes = written;
    return result;
}

} // namespace quillbrook::tools
