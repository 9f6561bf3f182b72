#include "database/PatternMatch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace quillbrook {
namespace {

// The value bits of a lead byte 0xC0..0xFF, as SQLite takes them.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// A word search with an anchor tries the search that does not lead this many calls at a time, after
// at most kLongestSearchWait calls of the one that does.
constexpr std::size_t kSearchTrial = 4;
constexpr std::size_t kLongestSearchWait = 64;

// How common a byte is in the texts searched (bookings, names, purposes: mostly lower-case letters
// and blanks, fewer digits, fewer capitals and signs still), to choose the byte of a word that a
// search stops at least often. It decides only how fast a search is, never what matches.
int commonness(unsigned char c)
{
    constexpr std::string_view byFrequency = "qxjyvpzkfwbomcglhudatsrine";
    if (c >= 'a' && c <= 'z')
        return 12 + static_cast<int>(byFrequency.find(static_cast<char>(c)));
    if (c == ' ')
        return 40;
    if (c >= '0' && c <= '9')
        return 10;
    if (c >= 'A' && c <= 'Z')
        return 4;
    return 2;
}

// The first byte from `from` on that `bytes` lists, or the text's end: strchrnul() for one byte,
// strcspn() for more. `bytes` is NUL-terminated and has room for two at least.
const unsigned char *firstOf(const unsigned char *from, const char *bytes)
{
    const char *text = reinterpret_cast<const char *>(from);
    return reinterpret_cast<const unsigned char *>(bytes[1] == 0 ? strchrnul(text, bytes[0])
                                                                 : text + std::strcspn(text, bytes));
}

std::uint32_t asciiLower(std::uint32_t c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

std::uint32_t asciiUpper(std::uint32_t c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

void setBit(std::vector<std::uint64_t> &bits, std::size_t index)
{
    bits[index / 64] |= std::uint64_t{1} << (index % 64);
}

bool inSet(std::uint32_t character, bool invert, const auto &ranges)
{
    bool seen = false;
    for (const auto &range : ranges)
        seen = seen || (character >= range.low && character <= range.high);
    return seen != invert;
}

} // namespace

std::uint32_t PatternMatch::readCharacter(const unsigned char *&p)
{
    std::uint32_t c = *p++;
    if (c >= 0xC0) {
        c = kLeadBits[c - 0xC0];
        while ((*p & 0xC0) == 0x80)
            c = (c << 6) + (0x3F & *p++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
            c = 0xFFFD;
    }
    return c;
}

PatternMatch::PatternMatch(const unsigned char *pattern, Kind kind, std::uint32_t escape)
{
    const bool like = kind == Kind::like;
    std::uint32_t matchAll = like ? '%' : '*';
    std::uint32_t matchOne = like ? '_' : '?';
    const std::uint32_t matchOther = like ? escape : '[';
    if (like && escape == matchAll)
        matchAll = 0;
    if (like && escape == matchOne)
        matchOne = 0;

    // Tokens first; token j leads from state j to state j + 1. A run of stars is one star.
    enum class Type { star, any, literal, set };
    std::vector<std::pair<Type, std::uint32_t>> tokens;
    std::uint32_t c;
    while (!m_never && (c = readCharacter(pattern)) != 0) {
        if (c == matchAll) {
            if (tokens.empty() || tokens.back().first != Type::star)
                tokens.emplace_back(Type::star, 0);
        } else if (c == matchOther && like) {
            const std::uint32_t escaped = readCharacter(pattern);
            if (escaped == 0)
                m_never = true; // a pattern ending in its escape matches nothing
            else
                tokens.emplace_back(Type::literal, escaped);
        } else if (c == matchOther) {
            Set set{tokens.size(), false, {}};
            std::uint32_t prior = 0;
            std::uint32_t member = readCharacter(pattern);
            if (member == '^') {
                set.invert = true;
                member = readCharacter(pattern);
            }
            if (member == ']') {
                set.ranges.push_back({']', ']'});
                member = readCharacter(pattern);
            }
            while (member != 0 && member != ']') {
                if (member == '-' && pattern[0] != ']' && pattern[0] != 0 && prior > 0) {
                    member = readCharacter(pattern);
                    set.ranges.push_back({prior, member});
                    prior = 0;
                } else {
                    set.ranges.push_back({member, member});
                    prior = member;
                }
                member = readCharacter(pattern);
            }
            if (member == 0) {
                m_never = true; // an unclosed set matches no character
            } else {
                tokens.emplace_back(Type::set, static_cast<std::uint32_t>(m_sets.size()));
                m_sets.push_back(std::move(set));
            }
        } else if (c == matchOne) {
            // A star then a single-character wildcard match what the wildcard then the star match
            // (at least one character). In that order the star is followed by what it waits for,
            // and passes over the text to it; a star waiting for a wildcard would step through
            // every character.
            if (!tokens.empty() && tokens.back().first == Type::star)
                tokens.insert(tokens.end() - 1, {Type::any, 0});
            else
                tokens.emplace_back(Type::any, 0);
        } else {
            tokens.emplace_back(Type::literal, c);
        }
    }

    m_tokens = tokens.size();
    m_words = m_tokens / 64 + 1;
    m_stars.assign(m_words, 0);
    m_any.assign(m_words, 0);
    m_ascii.assign(128 * m_words, 0);
    for (std::size_t j = 0; j < tokens.size(); ++j) {
        const auto [type, value] = tokens[j];
        switch (type) {
        case Type::star:
            setBit(m_stars, j);
            break;
        case Type::any:
            setBit(m_any, j);
            for (std::uint32_t ascii = 1; ascii < 0x80; ++ascii)
                setAsciiBit(ascii, j);
            break;
        case Type::literal:
            if (value >= 0x80) {
                m_wideLiterals.push_back({value, j});
                break;
            }
            setAsciiBit(value, j);
            if (like && asciiLower(value) != value)
                setAsciiBit(asciiLower(value), j);
            else if (like && asciiUpper(value) != value)
                setAsciiBit(asciiUpper(value), j);
            if (j < m_asciiLiteral.size())
                m_asciiLiteral[j] = static_cast<std::uint8_t>(value);
            break;
        case Type::set:
            for (std::uint32_t ascii = 1; ascii < 0x80; ++ascii) {
                if (inSet(ascii, m_sets[value].invert, m_sets[value].ranges))
                    setAsciiBit(ascii, j);
            }
            break;
        }
    }
    if (m_words == 1) {
        prepareSkips();
        // The last star, when characters follow it: once it is reached, only the text's end decides.
        if (m_tokens > 0 && !((m_stars[0] >> (m_tokens - 1)) & 1) && m_stars[0] != 0)
            m_lastStar = std::uint64_t{1} << (63 - std::countl_zero(m_stars[0]));
    }
}

void PatternMatch::prepareSkips()
{
    m_skips.reserve(static_cast<std::size_t>(std::popcount(m_stars[0])));
    for (std::size_t star = 0; star + 1 < m_tokens; ++star) {
        const std::size_t next = star + 1;
        if (!((m_stars[0] >> star) & 1) || ((m_any[0] >> next) & 1))
            continue;
        Skip skip;
        if (star + 2 < m_tokens && !((m_stars[0] >> (star + 2)) & 1) && !((m_any[0] >> (star + 2)) & 1))
            skip.then = std::uint64_t{1} << (star + 2);
        // An ASCII letter or sign: its one or two bytes, known without a look at every byte value.
        if (const std::array<char, 3> bytes = literalBytes(next); bytes[0] != 0) {
            skip.list = {bytes[0], bytes[1]};
            for (const char byte : bytes)
                skip.table[static_cast<unsigned char>(byte)] = 1;
        } else {
            prepareStops(next, skip);
        }
        prepareWordSkip(star, skip);
        m_skipOf[star] = static_cast<std::uint8_t>(m_skips.size());
        m_skips.push_back(skip);
        m_skippable |= std::uint64_t{1} << star;
    }
}

void PatternMatch::prepareStops(std::size_t token, Skip &skip) const
{
    // A character of more than one byte never reads as ASCII; one of a single byte from 0x80 to
    // 0xBF reads as itself; any other starts with a lead byte.
    std::array<bool, 256> stops{};
    for (std::uint32_t ascii = 1; ascii < 0x80; ++ascii)
        stops[ascii] = (m_ascii[ascii] >> token) & 1;
    const auto wide = [&](std::uint32_t low, std::uint32_t high) {
        for (std::uint32_t byte = 0x80; byte < 0x100; ++byte)
            stops[byte] = stops[byte] || byte >= 0xC0 || (byte >= low && byte <= high);
    };
    for (const Literal &literal : m_wideLiterals) {
        if (literal.token == token)
            wide(literal.character, literal.character);
    }
    for (const Set &set : m_sets) {
        if (set.token == token && (set.invert || std::any_of(set.ranges.begin(), set.ranges.end(),
                                                             [](const Range &range) { return range.high >= 0x80; })))
            wide(0x80, 0xBF);
    }
    const auto count = static_cast<std::size_t>(std::count(stops.begin(), stops.end(), true));
    skip.listed = count < skip.list.size();
    std::size_t listed = 0;
    for (std::size_t byte = 1; byte < stops.size(); ++byte) {
        if (!stops[byte])
            continue;
        skip.table[byte] = 1;
        if (skip.listed)
            skip.list[listed++] = static_cast<char>(byte);
    }
    skip.table[0] = 1;
}

void PatternMatch::prepareWordSkip(std::size_t star, Skip &skip) const
{
    // The word's tokens; those before the first that may take a multi-byte character each take
    // one byte, so an anchor among them lies a known number of bytes into the word.
    const auto takesWide = [&](std::size_t token) {
        return std::any_of(m_wideLiterals.begin(), m_wideLiterals.end(),
                           [&](const Literal &literal) { return literal.token == token; }) ||
               std::any_of(m_sets.begin(), m_sets.end(), [&](const Set &set) {
                   return set.token == token &&
                          (set.invert || std::any_of(set.ranges.begin(), set.ranges.end(),
                                                     [](const Range &range) { return range.high >= 0x80; }));
               });
    };
    // The word is read whole up to the next star, single-character wildcards included: a place where
    // only its start stands is passed over in the search, not left to the automaton.
    std::size_t word = 0;
    std::size_t leading = 0;
    for (std::size_t token = star + 1; token < m_tokens && !((m_stars[0] >> token) & 1); ++token) {
        if (leading == word && !takesWide(token) && !((m_any[0] >> token) & 1))
            ++leading;
        ++word;
    }
    int rarest = std::numeric_limits<int>::max();
    for (std::size_t offset = 0; offset < leading; ++offset) {
        const std::size_t token = star + 1 + offset;
        std::array<char, 3> bytes = literalBytes(token);
        std::size_t members = bytes[0] == 0 ? 0 : bytes[1] == 0 ? 1 : 2;
        // Any other token (a set): its first ASCII characters, three meaning too many.
        if (members == 0) {
            for (std::uint32_t ascii = 1; ascii < 0x80 && members < bytes.size(); ++ascii) {
                if ((m_ascii[ascii] >> token) & 1)
                    bytes[members++] = static_cast<char>(ascii);
            }
        }
        int score = 0;
        for (std::size_t member = 0; member < members; ++member)
            score += commonness(static_cast<unsigned char>(bytes[member]));
        if (members > 0 && members < bytes.size() && score < rarest) {
            rarest = score;
            skip.anchor = offset;
            skip.anchorBytes = bytes;
        }
    }
    if (rarest != std::numeric_limits<int>::max())
        skip.word = word;
}

std::array<char, 3> PatternMatch::literalBytes(std::size_t token) const
{
    const std::uint32_t c = token < m_asciiLiteral.size() ? m_asciiLiteral[token] : 0;
    if (c == 0)
        return {};
    // LIKE takes a letter in either case.
    const std::uint32_t other = asciiLower(c) != c ? asciiLower(c) : asciiUpper(c);
    if (other != c && ((m_ascii[other] >> token) & 1))
        return {static_cast<char>(c), static_cast<char>(other), 0};
    return {static_cast<char>(c), 0, 0};
}

bool PatternMatch::endsInTail(const unsigned char *from) const
{
    // The tail's characters are read from the text's end back, as SQLite would read them forwards
    // from `from`: a continuation byte belongs to the lead byte before its run, or, where the run
    // follows another byte or starts at `from`, is a character of its own, as each byte of the run.
    const unsigned char *end = from + std::strlen(reinterpret_cast<const char *>(from));
    const unsigned char *ownCharacters = end + 1; // the run of continuation bytes read alone, when found
    const auto star = static_cast<std::size_t>(std::countr_zero(m_lastStar));
    for (std::size_t token = m_tokens; token-- > star + 1;) {
        if (end == from)
            return false;
        const unsigned char *start = end - 1;
        if ((*start & 0xC0) == 0x80 && start < ownCharacters) {
            const unsigned char *run = start;
            while (run > from && (run[-1] & 0xC0) == 0x80)
                --run;
            if (run > from && run[-1] >= 0xC0)
                start = run - 1;
            else
                ownCharacters = run;
        }
        const unsigned char *p = start;
        const std::uint64_t accepted = *p < 0x80 ? m_ascii[*p] : acceptWideShort(readCharacter(p));
        if (((accepted >> token) & 1) == 0)
            return false;
        end = start;
    }
    return true;
}

const unsigned char *PatternMatch::nextWord(const Skip &skip, std::size_t star, const unsigned char *text,
                                            WordSearch &search) const
{
    const std::uint64_t *ascii = m_ascii.data();
    const std::size_t first = star + 1;
    const std::size_t end = first + skip.word;
    // Whether the word stands whole at `p`. Its tokens are read in order, each byte only once those
    // before it matched, and a NUL byte matches no token: nothing past the text's end is read.
    const auto standsAt = [&](const unsigned char *p) {
        for (std::size_t token = first; token < end; ++token) {
            const std::uint64_t accepted = *p < 0x80 ? ascii[*p++] : acceptWideShort(readCharacter(p));
            if (((accepted >> token) & 1) == 0)
                return false;
        }
        return true;
    };
    const char *anchorBytes = skip.anchorBytes.data();
    if (skip.anchor == 0) {
        const unsigned char *p = firstOf(text, anchorBytes);
        while (*p != 0 && !standsAt(p))
            p = firstOf(p + 1, anchorBytes);
        return p;
    }
    // Two searches find the places where the word may start: by its anchor and by its first token
    // (as SQLite's matcher searches). Which byte is rarer in a text the guess cannot know (a dash in
    // a text of dashes whose first letter never comes), so one leads, at first the anchor's, and
    // after `wait` calls of it the other is tried for a few calls: when that passed over more text
    // a call, it takes the lead; else the wait doubles. A search thus ends soon after either byte
    // no longer comes, and costs little more than the better of the two alone.
    // The lead and its record go on from the search's last call for the same star: where the word
    // stands often, a search that began anew at each place would never leave the guessed byte.
    if (search.star != star)
        search = WordSearch{star, true, kSearchTrial};
    bool &anchorLeads = search.anchorLeads;
    std::size_t &wait = search.wait;
    std::size_t &leadCalls = search.leadCalls;
    std::size_t &leadPassed = search.leadPassed;
    std::size_t &trialCalls = search.trialCalls;
    std::size_t &trialPassed = search.trialPassed;
    // Where the bytes known to come before the text's end end.
    const unsigned char *known = text;
    for (const unsigned char *start = text;;) {
        const bool trying = leadCalls == wait;
        const unsigned char *candidate;
        if (anchorLeads != trying) {
            // The text may end before the anchor's first place.
            for (; known < start + skip.anchor; ++known) {
                if (*known == 0)
                    return known;
            }
            candidate = firstOf(start + skip.anchor, anchorBytes);
            if (*candidate == 0)
                return candidate;
            known = candidate + 1;
            candidate -= skip.anchor;
        } else {
            candidate = skip.stop(start);
            if (*candidate == 0)
                return candidate;
            known = std::max(known, candidate + 1);
        }
        const auto passed = static_cast<std::size_t>(candidate - start) + 1;
        if (!trying) {
            ++leadCalls;
            leadPassed += passed;
        } else if (trialPassed += passed; ++trialCalls == kSearchTrial) {
            if (trialPassed * leadCalls > leadPassed * trialCalls) {
                anchorLeads = !anchorLeads;
                wait = kSearchTrial;
            } else {
                wait = std::min(2 * wait, kLongestSearchWait);
            }
            leadCalls = leadPassed = trialCalls = trialPassed = 0;
        }
        if (standsAt(candidate))
            return candidate;
        start = candidate + 1;
    }
}

const unsigned char *PatternMatch::Skip::stop(const unsigned char *text) const
{
    if (listed)
        return firstOf(text, list.data());
    while (table[*text] == 0)
        ++text;
    return text;
}

const unsigned char *PatternMatch::Skip::next(const unsigned char *text, const std::uint64_t *ascii) const
{
    for (;;) {
        text = stop(text);
        // A stop is one byte when ASCII; its follower is a character of its own. The text's end is
        // read first: nothing lies beyond its terminating zero.
        if (then == 0 || *text == 0 || *text >= 0x80)
            return text;
        const unsigned char follower = text[1];
        if (follower == 0 || follower >= 0x80 || (ascii[follower] & then) != 0)
            return text;
        ++text;
    }
}

void PatternMatch::acceptWide(std::uint32_t character, States &mask) const
{
    mask = m_any;
    for (const Literal &literal : m_wideLiterals) {
        if (literal.character == character)
            setBit(mask, literal.token);
    }
    for (const Set &set : m_sets) {
        if (inSet(character, set.invert, set.ranges))
            setBit(mask, set.token);
    }
}

std::uint64_t PatternMatch::acceptWideShort(std::uint32_t character) const
{
    std::uint64_t mask = m_any[0];
    for (const Literal &literal : m_wideLiterals) {
        if (literal.character == character)
            mask |= std::uint64_t{1} << literal.token;
    }
    for (const Set &set : m_sets) {
        if (inSet(character, set.invert, set.ranges))
            mask |= std::uint64_t{1} << set.token;
    }
    return mask;
}

void PatternMatch::setAsciiBit(std::uint32_t c, std::size_t token)
{
    m_ascii[c * m_words + token / 64] |= std::uint64_t{1} << (token % 64);
}

void PatternMatch::step(States &states, const std::uint64_t *mask) const
{
    // From the highest word down, so each shift reads the word below before it changes.
    for (std::size_t w = m_words; w-- > 0;) {
        const std::uint64_t moved = states[w] & mask[w];
        const std::uint64_t carry = w > 0 ? (states[w - 1] & mask[w - 1]) >> 63 : 0;
        states[w] = (moved << 1) | carry | (states[w] & m_stars[w]);
    }
    closure(states);
}

void PatternMatch::closure(States &states) const
{
    // A star may match nothing; stars never follow each other, so one pass is enough.
    for (std::size_t w = m_words; w-- > 0;) {
        const std::uint64_t carry = w > 0 ? (states[w - 1] & m_stars[w - 1]) >> 63 : 0;
        states[w] |= ((states[w] & m_stars[w]) << 1) | carry;
    }
}

bool PatternMatch::matches(const unsigned char *text) const
{
    if (m_never)
        return false;
    if (m_words == 1)
        return matchesShort(text);
    States states(m_words, 0);
    states[0] = 1;
    closure(states);
    // The last wide character's mask: texts often repeat one.
    std::uint32_t lastWide = 0;
    States wideMask(m_words, 0);
    const auto alive = [&] { return std::any_of(states.begin(), states.end(), [](std::uint64_t w) { return w != 0; }); };
    while (*text != 0 && alive()) {
        const std::uint32_t c = readCharacter(text);
        if (c < 0x80) {
            step(states, asciiMask(c));
        } else {
            if (c != lastWide) {
                lastWide = c;
                acceptWide(c, wideMask);
            }
            step(states, wideMask.data());
        }
    }
    return (states[m_tokens / 64] >> (m_tokens % 64)) & 1;
}

bool PatternMatch::matchesShort(const unsigned char *text) const
{
    // Patterns of up to 63 tokens (all that agent statements may use, and every search's): the
    // states fit one word, so a step is a few instructions and nothing is allocated.
    const std::uint64_t stars = m_stars[0];
    const auto close = [stars](std::uint64_t states) { return states | ((states & stars) << 1); };
    std::uint64_t states = close(1);
    // Once the last token is a star that has been reached, every rest of the text matches.
    const std::uint64_t done = m_tokens > 0 && ((stars >> (m_tokens - 1)) & 1) ? std::uint64_t{1} << m_tokens : 0;
    const std::uint64_t *ascii = m_ascii.data();
    std::uint32_t lastWide = 0;
    std::uint64_t wideMask = 0;
    WordSearch search;
    const unsigned char *p = text; // kept in a register: readCharacter() gets a copy
    while (*p != 0 && states != 0 && (states & done) == 0) {
        // The last star reached takes any text up to the characters after it, so those alone are
        // read, from the text's end: a word that stands often in the text costs nothing.
        if ((states & m_lastStar) != 0)
            return endsInTail(p);
        // A star alone waiting for its next token: the characters that token refuses change
        // nothing, so they are passed over at once, as SQLite's own matcher does.
        const std::uint64_t lowest = states & (~states + 1);
        if ((lowest & m_skippable) != 0 && states == (lowest | (lowest << 1))) {
            const auto star = static_cast<std::size_t>(std::countr_zero(lowest));
            const Skip &skip = m_skips[m_skipOf[star]];
            p = skip.word > 0 ? nextWord(skip, star, p, search) : skip.next(p, ascii);
            if (*p == 0)
                break;
        }
        std::uint64_t mask;
        if (*p < 0x80) {
            mask = ascii[*p++];
        } else {
            // A character of more bytes never reads as ASCII.
            const unsigned char *next = p;
            const std::uint32_t c = readCharacter(next);
            p = next;
            if (c != lastWide) {
                lastWide = c;
                wideMask = acceptWideShort(c);
            }
            mask = wideMask;
        }
        states = close(((states & mask) << 1) | (states & stars));
        // The furthest star reached takes whatever text any state before it could take on to the
        // end, so those are dropped, and a star alone is soon left to pass over the text.
        if (const std::uint64_t reached = states & stars; reached != 0)
            states &= ~(std::bit_floor(reached) - 1);
    }
    return (states >> m_tokens) & 1;
}

} // namespace quillbrook
