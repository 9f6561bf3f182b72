#include "tools/QueryReplyBudget.h"

#include "protocol/ReplyTurn.h"
#include "tools/ReplyEncoding.h"
#include "tools/Tools.h"
#include "database/TurnDeadline.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillbrook::tools {

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
// The replacement character U+FFFD in UTF-8.
constexpr std::size_t replacementSize = 3;

std::size_t asciiSize(unsigned char c)
{
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return c <= 0x1F ? 6 : 1; // \u00XX
    }
}

// The quoted JSON text of `text` as the reply encoder writes it: escapes for quotes, backslashes
// and control characters, and one U+FFFD for each ill-formed UTF-8 sequence, whose breaking byte
// is read again as the start of the next one (as nlohmann's "replace" handler does).
std::size_t quotedSize(std::string_view text)
{
    std::size_t size = 2;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            size += asciiSize(lead);
            ++i;
            continue;
        }
        // Well-formed sequences: the number of continuation bytes and the range of the first one.
        std::size_t continuations = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            size += replacementSize;
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool wellFormed = true;
        for (std::size_t k = 0; k < continuations; ++k, ++next) {
            if (next >= text.size()) {
                wellFormed = false;
                break;
            }
            const auto c = static_cast<unsigned char>(text[next]);
            if (c < (k == 0 ? low : 0x80) || c > (k == 0 ? high : 0xBF)) {
                wellFormed = false;
                break;
            }
        }
        if (wellFormed) {
            size += continuations + 1;
        } else {
            size += replacementSize;
        }
        i = next;
    }
    return size;
}

// What a result holds in memory: its values, and the texts and blobs they own.
std::size_t resultBytes(const QueryResult &result)
{
    std::size_t bytes = 0;
    for (const auto &row : result.rows) {
        bytes += sizeof(row) + row.size() * sizeof(SQLValue);
        for (const SQLValue &value : row) {
            if (const std::string *text = value.ifText())
                bytes += text->capacity();
            else if (const SQLValue::Blob *blob = value.ifBlob())
                bytes += blob->capacity();
        }
    }
    return bytes;
}

} // namespace

std::string QueryReplyTooLargeError::description() const
{
    const std::string size = m_budget % mebibyte == 0 ? std::to_string(m_budget / mebibyte) + " MiB"
                                                      : std::to_string(m_budget) + " bytes";
    return "The first row of the result is larger than " + size +
           ". Select fewer or shorter values, e.g. with substr() or length().";
}

std::size_t encodedCellSize(const SQLValue &value)
{
    switch (value.kind()) {
    case SQLValue::Kind::integer:
        return nlohmann::json(*value.ifInteger()).dump().size();
    case SQLValue::Kind::real:
        return nlohmann::json(*value.ifReal()).dump().size();
    case SQLValue::Kind::text:
        return quotedSize(*value.ifText());
    case SQLValue::Kind::blob:
        return quotedSize("<blob " + std::to_string(value.ifBlob()->size()) + " bytes>");
    case SQLValue::Kind::null:
        break;
    }
    return 4;
}

std::size_t fitQueryResult(QueryResult &result, std::size_t budget)
{
    // The brackets of "rows", and the "columns" array: a name may be as long as the statement.
    std::size_t used = 2 + 2 + (result.columns.empty() ? 0 : result.columns.size() - 1);
    for (const std::string &name : result.columns)
        used += quotedSize(name);
    if (used > budget)
        throw QueryReplyTooLargeError(budget);
    std::size_t values = result.columns.size();
    for (std::size_t index = 0; index < result.rows.size(); ++index) {
        const auto &row = result.rows[index];
        std::size_t rowSize = 2 + (row.empty() ? 0 : row.size() - 1) + (index > 0 ? 1 : 0);
        for (const SQLValue &value : row)
            rowSize += encodedCellSize(value);
        if (used + rowSize > budget) {
            if (index == 0)
                throw QueryReplyTooLargeError(budget);
            result.rows.resize(index);
            result.truncated = true;
            break;
        }
        used += rowSize;
        values += row.size() + 1;
    }
    return replyFootprint(used, values);
}

QueryResult fittedQueryResult(std::chrono::milliseconds runTime, const std::function<QueryResult()> &run,
                              std::size_t budget)
{
    QueryResult result = run();
    std::size_t footprint = fitQueryResult(result, budget);
    // From here on the reply is copied and written: it waits for its turn while other large
    // replies use the message budget up, and a large result is not kept meanwhile, or many
    // sessions waiting would hold theirs outside the budget.
    if (protocol::ReplyTurn::tryHold(footprint))
        return result;
    if (resultBytes(result) > maxResultKeptWaiting) {
        result = QueryResult();
        const std::chrono::milliseconds leaving = runTime + protocol::ReplyTurn::writeMargin;
        protocol::ReplyTurn::hold(footprint, leaving);
        std::optional<TurnDeadline> databaseWait;
        if (const auto limit = Tools::databaseWaitLimit(leaving))
            databaseWait.emplace(*limit);
        result = run();
        footprint = fitQueryResult(result, budget);
    }
    protocol::ReplyTurn::hold(footprint);
    return result;
}

} // namespace quillbrook::tools
