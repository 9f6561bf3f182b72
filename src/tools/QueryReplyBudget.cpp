#include "tools/QueryReplyBudget.h"

#include "protocol/JsonRpc.h"
#include "protocol/ReplyTurn.h"
#include "tools/ReplyEncoding.h"
#include "tools/Tools.h"
#include "database/TurnDeadline.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillbrook::tools {

namespace {

// The replacement character U+FFFD in UTF-8.
constexpr std::size_t replacementSize = 3;

// An ASCII character's escape, and its quotes and backslashes: a quote or a backslash is escaped
// with a backslash, a control character as \n or \u00XX.
JsonTextSize asciiSize(unsigned char c)
{
    switch (c) {
    case '"':
    case '\\':
        return {2, 2};
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return {2, 1};
    default:
        return c <= 0x1F ? JsonTextSize{6, 1} : JsonTextSize{1, 0};
    }
}

#if defined(__SSE2__)
// How many of the 16 bytes at `at` are printable ASCII other than a quote or a backslash before the
// first that is not (16 when all are).
std::size_t plainAsciiAhead(const char *at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i escaped = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    // A byte of 0x80 or more has its top bit set, which is all movemask reads.
    const unsigned special =
        static_cast<unsigned>(_mm_movemask_epi8(escaped)) | static_cast<unsigned>(_mm_movemask_epi8(bytes));
    return special == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(special));
}
#endif

// The quoted JSON text of `text` as the reply encoder writes it: escapes for quotes, backslashes
// and control characters, and one U+FFFD for each ill-formed UTF-8 sequence, whose breaking byte
// is read again as the start of the next one (as nlohmann's "replace" handler does).
JsonTextSize quotedSize(std::string_view text)
{
    JsonTextSize size{2, 2};
    std::size_t i = 0;
    while (i < text.size()) {
#if defined(__SSE2__)
        // Runs of printable ASCII, which the encoder writes as they are, pass sixteen bytes at a
        // compare; the rest is taken a character at a time below.
        if (text.size() - i >= 16) {
            if (const std::size_t plain = plainAsciiAhead(text.data() + i); plain > 0) {
                size.bytes += plain;
                i += plain;
                continue;
            }
        }
#endif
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
            size.bytes += replacementSize;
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
        size.bytes += wellFormed ? continuations + 1 : replacementSize;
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
    return "The first row of the result does not fit in one reply, which carries it twice in a "
        + protocol::jsonrpc::messageLimit() + ". Select fewer or shorter values, e.g. with substr() or length().";
}

JsonTextSize encodedCellSize(const SQLValue &value)
{
    switch (value.kind()) {
    case SQLValue::Kind::integer:
        return {nlohmann::json(*value.ifInteger()).dump().size(), 0};
    case SQLValue::Kind::real:
        return {nlohmann::json(*value.ifReal()).dump().size(), 0};
    case SQLValue::Kind::text:
        return quotedSize(*value.ifText());
    case SQLValue::Kind::blob:
        return quotedSize("<blob " + std::to_string(value.ifBlob()->size()) + " bytes>");
    case SQLValue::Kind::null:
        break;
    }
    return {4, 0};
}

std::size_t queryResultRoom(const nlohmann::json &envelope, std::size_t resultRoom)
{
    const nlohmann::json empty = {{"columns", nlohmann::json::array()},
                                  {"rows", nlohmann::json::array()},
                                  {"truncated", true}};
    const std::size_t around = ToolResult::encodedReplySize(replyText(empty, envelope));
    return around < resultRoom ? resultRoom - around : 0;
}

std::size_t fitQueryResult(QueryResult &result, std::size_t room)
{
    // The commas between the column names; a name may be as long as the statement.
    JsonTextSize used{result.columns.empty() ? 0 : result.columns.size() - 1, 0};
    for (const std::string &name : result.columns)
        used += quotedSize(name);
    if (used.inToolResult() > room)
        throw QueryReplyTooLargeError();
    std::size_t values = result.columns.size();
    // "false" takes a byte more than "true", in the text and in the structured content.
    const std::size_t notTruncated = result.truncated ? 0 : 2;
    std::size_t kept = 0;
    JsonTextSize last;
    for (; kept < result.rows.size(); ++kept) {
        const auto &row = result.rows[kept];
        // Its brackets, the commas between its cells and the one before it.
        JsonTextSize rowSize{2 + (row.empty() ? 0 : row.size() - 1) + (kept > 0 ? 1 : 0), 0};
        for (const SQLValue &value : row)
            rowSize += encodedCellSize(value);
        if (used.inToolResult() + rowSize.inToolResult() > room)
            break;
        used += rowSize;
        values += row.size() + 1;
        last = rowSize;
    }
    // Every row fits beside "truncated": true, but nothing is left out: the reply says false, and
    // the last row may have to go for it.
    if (kept == result.rows.size() && used.inToolResult() + notTruncated > room) {
        if (kept == 0)
            throw QueryReplyTooLargeError();
        --kept;
        used.bytes -= last.bytes;
        values -= result.rows[kept].size() + 1;
    }
    if (kept < result.rows.size()) {
        if (kept == 0)
            throw QueryReplyTooLargeError();
        result.rows.resize(kept);
        result.truncated = true;
    }
    // With the arrays' brackets.
    return replyFootprint(used.bytes + 4, values);
}

QueryResult fittedQueryResult(std::chrono::milliseconds runTime, const std::function<QueryResult()> &run,
                              const std::function<std::size_t()> &budget)
{
    QueryResult result = run();
    std::size_t footprint = fitQueryResult(result, budget());
    // From here on the reply is copied and written: it waits for its turn while other large
    // replies use the message budget up, and a large result is not kept meanwhile, or many
    // sessions waiting would hold theirs outside the budget.
    if (protocol::ReplyTurn::tryHold(footprint))
        return result;
    if (resultBytes(result) > maxResultKeptWaiting) {
        result = QueryResult();
        const std::chrono::milliseconds leaving = runTime + protocol::ReplyTurn::writeMargin;
        protocol::ReplyTurn::hold(footprint, leaving);
        const TurnDeadline databaseWait(Tools::databaseWaitLimit(leaving));
        result = run();
        footprint = fitQueryResult(result, budget());
    }
    protocol::ReplyTurn::hold(footprint);
    return result;
}

} // namespace quillbrook::tools
