#include "core/LinearFunctions.h"

#include "core/PatternMatch.h"
#include "core/SQLiteError.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace quillbrook {

namespace {

constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// glibc's memmem uses the Two-Way algorithm: linear in the haystack, constant memory.
const unsigned char *find(const unsigned char *haystack, std::size_t haystackSize, const unsigned char *needle,
                          std::size_t needleSize)
{
    return static_cast<const unsigned char *>(memmem(haystack, haystackSize, needle, needleSize));
}

struct ValueCopy {
    sqlite3_value *value = nullptr;
    ~ValueCopy() { sqlite3_value_free(value); }
};

// instr(X, Y): the 1-based position of the first Y in X, in characters for texts and in bytes when
// both are blobs; 0 when there is none, 1 for an empty Y, NULL when either is NULL. As the built-in
// does, a text match counts only where a character starts (the first position always counts).
void instr(sqlite3_context *context, int, sqlite3_value **argv)
{
    const int haystackType = sqlite3_value_type(argv[0]);
    const int needleType = sqlite3_value_type(argv[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    if (sqlite3_value_bytes(argv[1]) <= 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    const unsigned char *haystack = nullptr;
    const unsigned char *needle = nullptr;
    const bool isText = haystackType != SQLITE_BLOB || needleType != SQLITE_BLOB;
    ValueCopy haystackCopy;
    ValueCopy needleCopy;
    sqlite3_value *haystackValue = argv[0];
    sqlite3_value *needleValue = argv[1];
    if (isText && (haystackType == SQLITE_BLOB || needleType == SQLITE_BLOB)) {
        // The built-in reads copies as text, so the arguments keep their blob form.
        haystackValue = haystackCopy.value = sqlite3_value_dup(argv[0]);
        needleValue = needleCopy.value = sqlite3_value_dup(argv[1]);
        if (!haystackValue || !needleValue) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    if (isText) {
        haystack = sqlite3_value_text(haystackValue);
        needle = sqlite3_value_text(needleValue);
    } else {
        haystack = static_cast<const unsigned char *>(sqlite3_value_blob(haystackValue));
        needle = static_cast<const unsigned char *>(sqlite3_value_blob(needleValue));
    }
    const auto haystackSize = static_cast<std::size_t>(sqlite3_value_bytes(haystackValue));
    const auto needleSize = static_cast<std::size_t>(sqlite3_value_bytes(needleValue));
    if (!needle || (haystackSize > 0 && !haystack)) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (needleSize == 0) { // a blob needle read as text may turn out empty
        sqlite3_result_int(context, 1);
        return;
    }
    if (needleSize > haystackSize) {
        sqlite3_result_int(context, 0);
        return;
    }
    if (isText && isContinuation(needle[0])) {
        // Only the first position may start with a continuation byte.
        sqlite3_result_int(context, std::memcmp(haystack, needle, needleSize) == 0 ? 1 : 0);
        return;
    }
    const unsigned char *found = find(haystack, haystackSize, needle, needleSize);
    if (!found) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3_int64 position = 1;
    if (!isText) {
        position += found - haystack;
    } else {
        for (const unsigned char *p = haystack + 1; p <= found; ++p)
            position += isContinuation(*p) ? 0 : 1;
    }
    sqlite3_result_int64(context, position);
}

// replace(X, Y, Z): X as text with every Y, from left to right and without overlap, replaced by Z;
// X unchanged when Y is empty or starts with a NUL byte; NULL when any of them is NULL.
void replace(sqlite3_context *context, int, sqlite3_value **argv)
{
    const unsigned char *text = sqlite3_value_text(argv[0]);
    if (!text)
        return;
    const auto textSize = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    const unsigned char *pattern = sqlite3_value_text(argv[1]);
    if (!pattern)
        return;
    if (pattern[0] == 0) {
        sqlite3_result_text64(context, reinterpret_cast<const char *>(text), textSize, SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    const auto patternSize = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
    const unsigned char *replacement = sqlite3_value_text(argv[2]);
    if (!replacement)
        return;
    const auto replacementSize = static_cast<std::size_t>(sqlite3_value_bytes(argv[2]));
    const auto limit = static_cast<std::size_t>(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));

    std::string out;
    std::size_t position = 0;
    try {
        out.reserve(textSize);
        while (position + patternSize <= textSize) {
            const unsigned char *found = find(text + position, textSize - position, pattern, patternSize);
            if (!found)
                break;
            const auto at = static_cast<std::size_t>(found - text);
            out.append(reinterpret_cast<const char *>(text + position), at - position);
            out.append(reinterpret_cast<const char *>(replacement), replacementSize);
            if (out.size() + (textSize - at - patternSize) > limit) {
                sqlite3_result_error_toobig(context);
                return;
            }
            position = at + patternSize;
        }
        out.append(reinterpret_cast<const char *>(text + position), textSize - position);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// like(P, X[, E]) and glob(P, X): X LIKE P [ESCAPE E] and X GLOB P, with the built-ins' checks
// and errors: a pattern longer than the connection's LIKE pattern limit, an escape of other than one
// character. NULL when any argument is NULL.
void match(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const auto kind = *static_cast<const PatternMatch::Kind *>(sqlite3_user_data(context));
    sqlite3 *const handle = sqlite3_context_db_handle(context);
    if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    std::uint32_t escape = 0;
    if (argc == 3) {
        const unsigned char *text = sqlite3_value_text(argv[2]);
        if (!text)
            return;
        const unsigned char *p = text;
        const bool single = *p != 0 && (PatternMatch::readCharacter(p), *p == 0);
        if (!single) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        p = text;
        escape = PatternMatch::readCharacter(p);
    }
    const unsigned char *pattern = sqlite3_value_text(argv[0]);
    const unsigned char *text = sqlite3_value_text(argv[1]);
    if (!pattern || !text)
        return;
    sqlite3_result_int(context, PatternMatch(pattern, kind, escape).matches(text) ? 1 : 0);
}

constexpr PatternMatch::Kind kLike = PatternMatch::Kind::like;
constexpr PatternMatch::Kind kGlob = PatternMatch::Kind::glob;

void define(sqlite3 *handle, const char *name, int arguments, void (*function)(sqlite3_context *, int, sqlite3_value **),
            const void *data = nullptr)
{
    if (const int result = sqlite3_create_function_v2(handle, name, arguments, kFlags,
                                                      const_cast<void *>(data), function, nullptr, nullptr, nullptr);
        result != SQLITE_OK)
        throw SQLiteError(result, sqlite3_errmsg(handle));
}

} // namespace

void LinearFunctions::install(sqlite3 *handle)
{
    define(handle, "instr", 2, instr);
    define(handle, "replace", 3, replace);
    define(handle, "like", 2, match, &kLike);
    define(handle, "like", 3, match, &kLike);
    define(handle, "glob", 2, match, &kGlob);
}

} // namespace quillbrook
