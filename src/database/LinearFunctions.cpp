#include "database/LinearFunctions.h"

#include "database/BacktrackingMatch.h"
#include "database/PatternMatch.h"
#include "database/SQLiteAllocator.h"
#include "database/SQLiteError.h"
#include "database/StatementDeadline.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

namespace {

constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

// Buffers from SQLite's heap, so a statement's bound on memory covers them.
template <typename T> using Vector = std::vector<T, SQLiteAllocator<T>>;

// The connection's longest text or blob.
std::size_t lengthLimit(sqlite3_context *context)
{
    return static_cast<std::size_t>(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Whether the statement's time budget is used up: the call then ends the statement with SQLite's
// own time error. SQLite looks at the budget after each call; looking on entry as well spares a
// call's whole work once the budget is gone, rather than ending the statement only after it.
bool outOfTime(sqlite3_context *context)
{
    if (!StatementDeadline::passedCoarse())
        return false;
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    return true;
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
    if (outOfTime(context))
        return;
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
    if (needleSize == 0) {
        // A blob needle read as text may turn out empty (an odd byte of UTF-16). The built-in then
        // stops at the first NUL byte that starts a character, at the latest the text's end.
        sqlite3_int64 position = 1;
        for (const unsigned char *p = haystack; *p != 0; ++position) {
            do
                ++p;
            while (isContinuation(*p));
        }
        sqlite3_result_int64(context, position);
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
    if (outOfTime(context))
        return;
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
    const std::size_t limit = lengthLimit(context);
    // As the built-in, whose buffer takes the text and its NUL before it looks for a match.
    if (textSize >= limit) {
        sqlite3_result_error_toobig(context);
        return;
    }

    Vector<char> out;
    std::size_t position = 0;
    try {
        out.reserve(textSize);
        while (position + patternSize <= textSize) {
            const unsigned char *found = find(text + position, textSize - position, pattern, patternSize);
            if (!found)
                break;
            const auto at = static_cast<std::size_t>(found - text);
            out.insert(out.end(), text + position, text + at);
            out.insert(out.end(), replacement, replacement + replacementSize);
            if (out.size() + (textSize - at - patternSize) > limit) {
                sqlite3_result_error_toobig(context);
                return;
            }
            position = at + patternSize;
        }
        out.insert(out.end(), text + position, text + textSize);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
        return;
    }
    static const char empty = 0; // a null pointer would give NULL
    sqlite3_result_text64(context, out.empty() ? &empty : out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The characters of a text as SQLite reads them, for membership tests: a short text's are kept in
// a list looked through as the built-in does (nothing allocated, as unhex() may meet a new text in
// every row), a longer one's in a bit set tested in constant time.
class CharacterSet {
public:
    CharacterSet(const unsigned char *text, std::size_t size)
    {
        const unsigned char *p = text;
        const unsigned char *end = text + size;
        if (size <= m_few.size()) {
            while (p < end)
                m_few[m_count++] = PatternMatch::readCharacter(p);
            return;
        }
        m_plane.assign(0x110000 / 64, 0);
        while (p < end) {
            const std::uint32_t c = PatternMatch::readCharacter(p);
            if (c < 0x110000)
                m_plane[c / 64] |= std::uint64_t{1} << (c % 64);
            else
                m_others.push_back(c);
        }
        std::sort(m_others.begin(), m_others.end());
    }

    bool contains(std::uint32_t c) const
    {
        if (m_plane.empty())
            return std::find(m_few.begin(), m_few.begin() + static_cast<std::ptrdiff_t>(m_count), c) !=
                   m_few.begin() + static_cast<std::ptrdiff_t>(m_count);
        if (c < 0x110000)
            return (m_plane[c / 64] >> (c % 64)) & 1;
        return std::binary_search(m_others.begin(), m_others.end(), c);
    }

private:
    std::array<std::uint32_t, 64> m_few{};
    std::size_t m_count = 0;
    Vector<std::uint64_t> m_plane;
    Vector<std::uint32_t> m_others;
};

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char hexValue(unsigned char c)
{
    return static_cast<unsigned char>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// unhex(X, Y): the bytes of the hex digit pairs of X, where the characters of Y may stand between
// pairs; NULL for any other character, or one of Y inside a pair.
void unhex(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (outOfTime(context))
        return;
    const unsigned char *hex = sqlite3_value_text(argv[0]);
    const auto hexSize = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    const unsigned char *pass = sqlite3_value_text(argv[1]);
    const auto passSize = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
    if (!hex || !pass)
        return;
    try {
        Vector<unsigned char> bytes;
        bytes.reserve(hexSize / 2 + 1);
        std::optional<CharacterSet> allowed;
        unsigned char c;
        while ((c = *hex) != 0) {
            while (!isHexDigit(c)) {
                const std::uint32_t character = PatternMatch::readCharacter(hex);
                if (!allowed)
                    allowed.emplace(pass, passSize);
                if (!allowed->contains(character))
                    return;
                c = *hex;
                if (c == 0)
                    goto done;
            }
            ++hex;
            {
                const unsigned char d = *hex++;
                if (!isHexDigit(d))
                    return;
                bytes.push_back(static_cast<unsigned char>(hexValue(c) << 4 | hexValue(d)));
            }
        }
    done:
        static const unsigned char empty = 0;
        sqlite3_result_blob64(context, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

// The characters of trim()'s second argument as SQLite splits them (a byte below 0xC0 alone, a lead
// byte with the continuation bytes after it), each with its first place in the text: where several
// match, the built-in takes the one that comes first. Multi-byte characters take 12 bytes each, as
// the built-in's list does, so a set the built-in can hold fits a statement's memory here too.
class TrimSet {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    // Keeps a copy of `set` (`size` bytes, NUL-terminated): a set made from a constant is kept for
    // the whole statement.
    TrimSet(const unsigned char *set, std::size_t size) : m_set(set, set + size + 1)
    {
        m_single.fill(none);
        const unsigned char *const text = m_set.data();
        std::uint32_t index = 0;
        for (const unsigned char *p = text; *p != 0; ++index) {
            const unsigned char *start = p;
            if (*p++ >= 0xC0) {
                while (isContinuation(*p))
                    ++p;
            }
            const auto length = static_cast<std::uint32_t>(p - start);
            if (length == 1)
                m_single[*start] = std::min(m_single[*start], index);
            else
                m_multi.push_back({static_cast<std::uint32_t>(start - text), length, index});
        }
        m_empty = index == 0;
        // Byte order (a character before a longer one it begins), then the first place, so that of
        // equal characters the first one stays.
        std::sort(m_multi.begin(), m_multi.end(), [text](const Entry &a, const Entry &b) {
            const int order = std::memcmp(text + a.offset, text + b.offset, std::min(a.length, b.length));
            if (order != 0)
                return order < 0;
            return a.length != b.length ? a.length < b.length : a.index < b.index;
        });
        m_multi.erase(std::unique(m_multi.begin(), m_multi.end(),
                                  [text](const Entry &a, const Entry &b) {
                                      return a.length == b.length &&
                                             std::memcmp(text + a.offset, text + b.offset, a.length) == 0;
                                  }),
                      m_multi.end());
        m_multi.shrink_to_fit();
        // Every multi-byte character starts with a lead byte: the characters of each lead byte
        // stand together.
        m_byLead.fill({0, 0});
        for (std::uint32_t i = 0; i < m_multi.size(); ++i) {
            Range &range = m_byLead[m_set[m_multi[i].offset] - 0xC0];
            if (range.end == 0)
                range.begin = i;
            range.end = i + 1;
        }
    }

    // The number of characters of `set` as the built-in counts them.
    static std::size_t count(const unsigned char *set)
    {
        std::size_t characters = 0;
        for (const unsigned char *p = set; *p != 0; ++characters) {
            if (*p++ >= 0xC0) {
                while (isContinuation(*p))
                    ++p;
            }
        }
        return characters;
    }

    bool empty() const { return m_empty; }
    std::uint32_t single(unsigned char byte) const { return m_single[byte]; }

    // Calls found(length, index) for each multi-byte character equal to text[0, length), length
    // at most `size`, shortest first: narrows the sorted characters of text[0]'s lead byte byte by
    // byte, and compares the rest at once when one is left. Nothing is allocated.
    template <typename Found> void prefixes(const unsigned char *text, std::size_t size, Found found) const
    {
        if (text[0] < 0xC0)
            return;
        const Range range = m_byLead[text[0] - 0xC0];
        std::size_t low = range.begin;
        std::size_t high = range.end;
        for (std::size_t depth = 1; low < high; ++depth) {
            // Of the characters left, only the first may end here.
            if (m_multi[low].length == depth) {
                found(depth, m_multi[low].index);
                ++low;
            }
            if (depth == size || low == high)
                return;
            if (high - low == 1) {
                const Entry &entry = m_multi[low];
                if (entry.length <= size &&
                    std::memcmp(text + depth, m_set.data() + entry.offset + depth, entry.length - depth) == 0)
                    found(entry.length, entry.index);
                return;
            }
            const unsigned char byte = text[depth];
            const auto byteAt = [&](const Entry &entry) { return m_set[entry.offset + depth]; };
            const auto first = m_multi.begin();
            low = static_cast<std::size_t>(
                std::partition_point(first + static_cast<std::ptrdiff_t>(low), first + static_cast<std::ptrdiff_t>(high),
                                     [&](const Entry &entry) { return byteAt(entry) < byte; }) -
                first);
            high = static_cast<std::size_t>(
                std::partition_point(first + static_cast<std::ptrdiff_t>(low), first + static_cast<std::ptrdiff_t>(high),
                                     [&](const Entry &entry) { return byteAt(entry) == byte; }) -
                first);
        }
    }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t index;
    };
    static_assert(sizeof(Entry) == 12);
    struct Range {
        std::uint32_t begin;
        std::uint32_t end;
    };

    Vector<unsigned char> m_set;
    bool m_empty = true;
    std::array<std::uint32_t, 256> m_single{};
    Vector<Entry> m_multi;
    std::array<Range, 64> m_byLead{};
};

// The bytes the built-in lists each character of trim()'s Y in: a pointer and a length.
constexpr std::size_t kTrimListBytes = sizeof(char *) + sizeof(unsigned);

// "64 KiB", "64 MiB" or "1000 bytes".
std::string describeBytes(std::size_t bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Ends the statement with SQLite's code for a value too big, as the built-in does for a Y of more
// characters than its list can hold, and says so: Y itself may be far shorter than a value may be.
void refuseTrimSet(sqlite3_context *context)
{
    const std::size_t limit = lengthLimit(context);
    const std::string message = "string or blob too big: the characters to remove in trim(), ltrim() or rtrim() may be "
                                "at most " + std::to_string(limit / kTrimListBytes) + ", as SQLite lists each in " +
                                std::to_string(kTrimListBytes) + " bytes within the " + describeBytes(limit) +
                                " a value may take";
    sqlite3_result_error(context, message.c_str(), -1);
    sqlite3_result_error_code(context, SQLITE_TOOBIG);
}

void deleteTrimSet(void *set)
{
    delete static_cast<TrimSet *>(set);
}

// Whether a[0, size) equals b[0, size); characters are short, so the loop beats a call.
bool sameBytes(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    if (size > 8)
        return std::memcmp(a, b, size) == 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// What the built-in decides for one group of a text (a lead byte and the continuation bytes after
// it) depends on the group's bytes alone, as a set's multi-byte character is such a group too.
// Runs of text repeat a few characters, so the outcomes of the last few groups are kept, and a like
// group takes its outcome at the cost of comparing a few bytes.
class RecentGroups {
public:
    struct Group {
        const unsigned char *bytes = nullptr;
        std::size_t size = 0;
        std::size_t removed = 0;
    };

    // The kept group whose bytes begin text[0, size), followed by the end or a byte that is no
    // continuation: the same group; nullptr when there is none.
    const Group *startOf(const unsigned char *text, std::size_t size) const
    {
        for (const Group &group : m_groups) {
            if (group.size > 0 && group.size <= size && sameBytes(text, group.bytes, group.size) &&
                (group.size == size || !isContinuation(text[group.size])))
                return &group;
        }
        return nullptr;
    }

    // The kept group whose bytes end text[0, size); nullptr when there is none.
    const Group *endOf(const unsigned char *text, std::size_t size) const
    {
        for (const Group &group : m_groups) {
            if (group.size > 0 && group.size <= size && sameBytes(text + size - group.size, group.bytes, group.size))
                return &group;
        }
        return nullptr;
    }

    void keep(const Group &group)
    {
        m_groups[m_next] = group;
        m_next = (m_next + 1) % m_groups.size();
    }

private:
    std::array<Group, 4> m_groups{};
    std::size_t m_next = 0;
};

// The bytes of the group that starts at text[0], a lead byte.
std::size_t groupSize(const unsigned char *text, std::size_t size)
{
    std::size_t group = 1;
    while (group < size && isContinuation(text[group]))
        ++group;
    return group;
}

// Whether a[0, size) equals b[0, size) for a character of a run: a four-byte one (as emoji are) in
// one load of each.
bool sameCharacter(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    if (size != 4)
        return sameBytes(a, b, size);
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

// Passes over the copies of `group` (removed whole) that follow at the start of text[0, size), or
// that precede at its end: a run of one character goes at the cost of one compare a character.
void passRunAtStart(const RecentGroups::Group &group, const unsigned char *&text, std::size_t &size)
{
    const std::size_t length = group.size;
    while (length <= size && sameCharacter(text, group.bytes, length) &&
           (length == size || !isContinuation(text[length]))) {
        text += length;
        size -= length;
    }
}

void passRunAtEnd(const RecentGroups::Group &group, const unsigned char *text, std::size_t &size)
{
    while (group.size <= size && sameCharacter(text + size - group.size, group.bytes, group.size))
        size -= group.size;
}

// Of eight bytes read as one word and compared with eight copies of a byte (`differ`, their
// exclusive or, not 0), how many equal it from the first byte in memory, or from the last.
std::size_t equalFromFirst(std::uint64_t differ)
{
    return static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                             : std::countl_zero(differ)) / 8;
}

std::size_t equalFromLast(std::uint64_t differ)
{
    return static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countl_zero(differ)
                                                                             : std::countr_zero(differ)) / 8;
}

std::uint64_t wordAt(const unsigned char *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The number of bytes at the start of text[0, size) equal to its first, eight compared at once.
std::size_t runAtStart(const unsigned char *text, std::size_t size)
{
    const std::uint64_t copies = 0x0101010101010101u * text[0];
    std::size_t run = 1;
    for (; run + 8 <= size; run += 8) {
        if (const std::uint64_t differ = wordAt(text + run) ^ copies; differ != 0)
            return run + equalFromFirst(differ);
    }
    while (run < size && text[run] == text[0])
        ++run;
    return run;
}

// The number of bytes at the end of text[0, size) equal to its last, eight compared at once.
std::size_t runAtEnd(const unsigned char *text, std::size_t size)
{
    const unsigned char last = text[size - 1];
    const std::uint64_t copies = 0x0101010101010101u * last;
    std::size_t run = 1;
    for (; run + 8 <= size; run += 8) {
        if (const std::uint64_t differ = wordAt(text + size - run - 8) ^ copies; differ != 0)
            return run + equalFromLast(differ);
    }
    while (run < size && text[size - 1 - run] == last)
        ++run;
    return run;
}

// Removes characters of `set` from the start of text[0, size), as the built-in ltrim() does.
void trimStart(const TrimSet &set, const unsigned char *&text, std::size_t &size)
{
    RecentGroups recent;
    while (size > 0) {
        if (text[0] < 0xC0) {
            // No character of more than one byte starts here, so the byte goes alone if at all, and
            // so do the copies of it that follow.
            if (set.single(text[0]) == TrimSet::none)
                return;
            const std::size_t run = runAtStart(text, size);
            text += run;
            size -= run;
            continue;
        }
        if (const RecentGroups::Group *group = recent.startOf(text, size)) {
            text += group->removed;
            size -= group->removed;
            if (group->removed == group->size)
                passRunAtStart(*group, text, size);
            continue;
        }
        std::uint32_t best = set.single(text[0]);
        std::size_t length = best == TrimSet::none ? 0 : 1;
        set.prefixes(text, size, [&](std::size_t found, std::uint32_t index) {
            if (index < best) {
                best = index;
                length = found;
            }
        });
        if (length == 0)
            return;
        recent.keep({text, groupSize(text, size), length});
        text += length;
        size -= length;
    }
}

// The multi-byte characters of a set that begin one group of text (a lead byte and the continuation
// bytes after it), by length: a few kept in place, more (only ill-formed sets have them) in a
// buffer of the call.
class GroupPrefixes {
public:
    void clear() { m_count = 0; }

    void add(std::size_t length, std::uint32_t index)
    {
        if (m_count < m_few.size())
            m_few[m_count] = {length, index};
        else if (m_count - m_few.size() < m_more.size())
            m_more[m_count - m_few.size()] = {length, index};
        else
            m_more.push_back({length, index});
        ++m_count;
    }

    // The index of the character of `length` bytes, TrimSet::none when there is none. Asked for
    // lengths that only shrink, so the longest left is the one to look at.
    std::uint32_t take(std::size_t length)
    {
        while (m_count > 0) {
            const Found &last = at(m_count - 1);
            if (last.length < length)
                return TrimSet::none;
            --m_count;
            if (last.length == length)
                return last.index;
        }
        return TrimSet::none;
    }

private:
    struct Found {
        std::size_t length;
        std::uint32_t index;
    };

    const Found &at(std::size_t i) const { return i < m_few.size() ? m_few[i] : m_more[i - m_few.size()]; }

    std::array<Found, 8> m_few{};
    std::size_t m_count = 0;
    Vector<Found> m_more;
};

// Removes characters of `set` from the end of text[0, size), as the built-in rtrim() does. A
// multi-byte character can only end the text as the last lead byte with all continuation bytes
// after it, so each such group is looked up once.
void trimEnd(const TrimSet &set, const unsigned char *text, std::size_t &size)
{
    GroupPrefixes multi;
    RecentGroups recent;
    while (size > 0) {
        if (const RecentGroups::Group *group = recent.endOf(text, size)) {
            size -= group->removed;
            if (group->removed == group->size)
                passRunAtEnd(*group, text, size);
            continue;
        }
        if (!isContinuation(text[size - 1])) {
            // No character of more than one byte ends here, so the byte goes alone if at all, and
            // so do the copies of it before it.
            if (set.single(text[size - 1]) == TrimSet::none)
                return;
            size -= runAtEnd(text, size);
            continue;
        }
        std::size_t run = 0;
        while (run < size && isContinuation(text[size - 1 - run]))
            ++run;
        const std::size_t group = run + 1;
        multi.clear();
        if (run > 0 && run < size)
            set.prefixes(text + size - group, group,
                         [&](std::size_t length, std::uint32_t index) { multi.add(length, index); });
        for (;;) {
            if (size == 0)
                return;
            const std::uint32_t single = set.single(text[size - 1]);
            const std::uint32_t whole = run > 0 ? multi.take(run + 1) : TrimSet::none;
            if (single == TrimSet::none && whole == TrimSet::none)
                return;
            if (whole < single) {
                size -= run + 1;
                break;
            }
            --size;
            if (run == 0)
                break;
            --run;
        }
        // The group is gone: one like it goes too (a single byte is looked up as quickly).
        if (group > 1)
            recent.keep({text + size, group, group});
    }
}

// trim(X, Y), ltrim(X, Y), rtrim(X, Y): X as text without the characters of Y at its start, end or
// both; NULL when either is NULL. A Y that stays the same for the whole statement (a literal or a
// bound parameter) is taken apart once and kept with the statement.
void trim(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (outOfTime(context))
        return;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    const unsigned char *text = sqlite3_value_text(argv[0]);
    if (!text)
        return;
    auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    const unsigned char *characters = sqlite3_value_text(argv[1]);
    if (!characters)
        return;
    try {
        std::unique_ptr<TrimSet> fresh;
        const auto *set = static_cast<const TrimSet *>(sqlite3_get_auxdata(context, 1));
        if (!set) {
            // As the built-in, which keeps a pointer and a length for each character of Y within
            // the connection's longest value.
            if (TrimSet::count(characters) * kTrimListBytes > lengthLimit(context)) {
                refuseTrimSet(context);
                return;
            }
            fresh = std::make_unique<TrimSet>(characters, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
            set = fresh.get();
        }
        if (!set->empty()) {
            const auto ends = *static_cast<const int *>(sqlite3_user_data(context));
            if (ends & 1)
                trimStart(*set, text, size);
            if (ends & 2)
                trimEnd(*set, text, size);
        }
        sqlite3_result_text64(context, reinterpret_cast<const char *>(text), size, SQLITE_TRANSIENT, SQLITE_UTF8);
        // SQLite keeps it only when Y is the same for every call; otherwise it is deleted after this call.
        if (fresh)
            sqlite3_set_auxdata(context, 1, fresh.release(), deleteTrimSet);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

constexpr int kTrimStart = 1;
constexpr int kTrimEnd = 2;
constexpr int kTrimBoth = 3;

// A pattern matched the way SQLite's matcher does may take this many steps per byte of the text
// (and of the pattern), and a few more, before it is compiled instead (a step is about a
// nanosecond). A typical pattern takes one to three a byte, the search for the first character
// after a star included; what takes more tries the rest of the pattern at many places and fails
// late, where the automaton is faster.
constexpr std::size_t kStepsPerByte = 6;
constexpr std::size_t kLeastSteps = 256;

// A constant pattern is compiled once a call's text has this many bytes: on shorter texts the
// automaton's skips save less than marking every pattern to find the constant ones costs.
constexpr std::size_t kLeastCompiledText = 512;

// What a call keeps with a pattern argument: SQLite keeps it for the next call only when the
// pattern is a constant of the statement (a literal or a bound parameter), so a pattern seen again
// is such a constant. Its matcher is made at the first call that pays for it.
struct KeptPattern {
    std::optional<PatternMatch> matcher;
    std::uint32_t escape = 0;
};

void deleteKeptPattern(void *pattern)
{
    delete static_cast<KeptPattern *>(pattern);
}

// The mark of a pattern seen once, shared: nothing is allocated for a pattern that never comes again.
const KeptPattern kSeenOnce;

// like(P, X[, E]) and glob(P, X): X LIKE P [ESCAPE E] and X GLOB P, with the built-ins' checks
// and errors: a pattern longer than the connection's LIKE pattern limit, an escape of other than one
// character. NULL when any argument is NULL.
void match(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (outOfTime(context))
        return;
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
    try {
        const auto *kept = static_cast<const KeptPattern *>(sqlite3_get_auxdata(context, 0));
        if (kept && kept->matcher && kept->escape == escape) {
            sqlite3_result_int(context, kept->matcher->matches(text) ? 1 : 0);
            return;
        }
        const auto patternBytes = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
        const auto textBytes = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
        const bool worthCompiling = textBytes >= kLeastCompiledText;
        // A pattern that changes with every call, or a constant one over short texts, is matched
        // straight from its bytes, as SQLite does, unless that takes too long.
        if (!kept || !worthCompiling) {
            BacktrackingMatch direct(kind, escape, kStepsPerByte * (textBytes + patternBytes) + kLeastSteps);
            if (const auto outcome = direct.run(pattern, text); outcome != BacktrackingMatch::Outcome::outOfSteps) {
                sqlite3_result_int(context, outcome == BacktrackingMatch::Outcome::match ? 1 : 0);
                // Marks the pattern, to know it for a constant when it comes again.
                if (!kept && worthCompiling)
                    sqlite3_set_auxdata(context, 0, const_cast<KeptPattern *>(&kSeenOnce), nullptr);
                return;
            }
        }
        auto fresh = std::make_unique<KeptPattern>(KeptPattern{PatternMatch(pattern, kind, escape), escape});
        sqlite3_result_int(context, fresh->matcher->matches(text) ? 1 : 0);
        sqlite3_set_auxdata(context, 0, fresh.release(), deleteKeptPattern);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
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
    define(handle, "unhex", 2, unhex);
    define(handle, "ltrim", 2, trim, &kTrimStart);
    define(handle, "rtrim", 2, trim, &kTrimEnd);
    define(handle, "trim", 2, trim, &kTrimBoth);
}

} // namespace quillbrook
