/*
 * Matches LIKE and GLOB patterns by backtracking under a step budget. The constructor fixes which
 * characters act as wildcards and escape, and run starts compare with the whole budget. compare
 * walks pattern and text together and recurses at each place where a star's next character is
 * found. Each recursion hands back its result with the steps left, so one budget covers the whole
 * search, and inSet charges its bracket members to it as well.
 */
#include "database/BacktrackingMatch.h"

#include <cstring>

namespace quillbrook {
namespace {

// A try of the pattern's rest at one place (a call of the search and of the try) costs about as much
// time as comparing this many characters.
constexpr std::ptrdiff_t kTrySteps = 8;

// A byte below 0x80 is a whole character and is taken in place; any other byte goes to
// PatternMatch::readCharacter.
std::uint32_t read(const unsigned char *&p)
{
    return *p < 0x80 ? *p++ : PatternMatch::readCharacter(p);
}

std::uint32_t asciiLower(std::uint32_t c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

std::uint32_t asciiUpper(std::uint32_t c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

} // namespace

BacktrackingMatch::BacktrackingMatch(PatternMatch::Kind kind, std::uint32_t escape, std::size_t steps)
    : m_like(kind == PatternMatch::Kind::like), m_steps(static_cast<std::ptrdiff_t>(steps))
{
    // A wildcard set to 0 is disabled: compare stops at character 0 before testing for any
    // wildcard.
    m_matchAll = m_like ? '%' : '*';
    m_matchOne = m_like ? '_' : '?';
    m_matchOther = m_like ? escape : '[';
    // An escape that is a wildcard makes that wildcard plain.
    if (m_like && escape == m_matchAll)
        m_matchAll = 0;
    if (m_like && escape == m_matchOne)
        m_matchOne = 0;
}

BacktrackingMatch::Outcome BacktrackingMatch::run(const unsigned char *pattern, const unsigned char *text)
{
    switch (compare(pattern, text, m_steps).result) {
    case Result::matched:
        return Outcome::match;
    case Result::outOfSteps:
        return Outcome::outOfSteps;
    default:
        return Outcome::noMatch;
    }
}

BacktrackingMatch::Tried BacktrackingMatch::compare(const unsigned char *pattern, const unsigned char *text,
                                                    std::ptrdiff_t steps) const
{
    const std::uint32_t matchAll = m_matchAll;
    const std::uint32_t matchOne = m_matchOne;
    const std::uint32_t matchOther = m_matchOther;
    const bool like = m_like;
    // One past the character an escape made plain: an escaped wildcard matches only itself.
    const unsigned char *escaped = nullptr;
    std::uint32_t c;
    while ((c = read(pattern)) != 0) {
        if (--steps < 0)
            return {Result::outOfSteps, steps};
        if (c == matchAll) {
            // A run of stars is one star; a single-character wildcard among them takes a character.
            while ((c = read(pattern)) == matchAll || (c == matchOne && matchOne != 0)) {
                // Each single wildcard after the star uses up one character; if the text ends
                // first, no later start can do better.
                if (c == matchOne && PatternMatch::readCharacter(text) == 0)
                    return {Result::missedEverywhere, steps};
                --steps;
            }
            // c is now the first character after the stars; 0 means the stars end the pattern and
            // take all the remaining text.
            if (c == 0)
                return {Result::matched, steps};
            if (c == matchOther) {
                if (like) {
                    // An escape right after the star: the escaped character is then searched for
                    // literally, even when it is a wildcard.
                    c = PatternMatch::readCharacter(pattern);
                    if (c == 0)
                        return {Result::missedEverywhere, steps};
                } else {
                    // A set after the star: tried at every character ("[" is one byte).
                    for (; *text != 0; text += 1) {
                        // pattern - 1 steps back to the "[", so the whole set is tried again at
                        // this character.
                        const Tried tried = compare(pattern - 1, text, steps - kTrySteps);
                        if (tried.result != Result::missed)
                            return tried;
                        steps = tried.steps;
                        // A lead byte of 0xC0 or more is followed by continuation bytes, which are
                        // skipped so that the next try starts on a character.
                        if (*text >= 0xC0) {
                            while ((text[1] & 0xC0) == 0x80)
                                ++text;
                        }
                    }
                    return {Result::missedEverywhere, steps};
                }
            }
            // The character after the star is searched for; the rest is tried just past each place.
            // The bytes passed over count as steps, and each try as a few more.
            if (c < 0x80) {
                // strcspn stops at either case of c for LIKE, at c alone for GLOB, or at the
                // text's end; an ASCII byte never occurs inside a multi-byte character. Example:
                // LIKE "%ab" on "xAb" has stop "Aa", passes one byte and steps past "A", and
                // compare("b", "b") matches.
                const char stop[3] = {static_cast<char>(like ? asciiUpper(c) : c),
                                      static_cast<char>(like ? asciiLower(c) : 0), 0};
                for (;;) {
                    const std::size_t passed = std::strcspn(reinterpret_cast<const char *>(text), stop);
                    steps -= static_cast<std::ptrdiff_t>(passed);
                    text += passed;
                    if (*text == 0)
                        break;
                    ++text;
                    const Tried tried = compare(pattern, text, steps - kTrySteps);
                    if (tried.result != Result::missed)
                        return tried;
                    steps = tried.steps;
                }
            } else {
                // A non-ASCII character is compared exactly, without case folding; the bytes since
                // the last try are charged at each find and once more at the end.
                const unsigned char *from = text;
                std::uint32_t c2;
                while ((c2 = read(text)) != 0) {
                    if (c2 != c)
                        continue;
                    steps -= text - from;
                    from = text;
                    const Tried tried = compare(pattern, text, steps - kTrySteps);
                    if (tried.result != Result::missed)
                        return tried;
                    steps = tried.steps;
                }
                steps -= text - from;
            }
            return {Result::missedEverywhere, steps};
        }
        if (c == matchOther) {
            if (like) {
                c = PatternMatch::readCharacter(pattern);
                if (c == 0)
                    return {Result::missed, steps};
                // escaped marks the position after the escaped character, so an escaped "_" is not
                // taken as a wildcard below.
                escaped = pattern;
            } else {
                // inSet moves both pointers; the sign of steps tells a false caused by the budget
                // from a real miss.
                if (!inSet(pattern, text, steps))
                    return {steps < 0 ? Result::outOfSteps : Result::missed, steps};
                continue;
            }
        }
        const std::uint32_t c2 = read(text);
        if (c == c2)
            continue;
        if (like && c < 0x80 && c2 < 0x80 && asciiLower(c) == asciiLower(c2))
            continue;
        // The single wildcard needs a character to take, so it fails at the text's end.
        if (c == matchOne && pattern != escaped && c2 != 0)
            continue;
        return {Result::missed, steps};
    }
    return {*text == 0 ? Result::matched : Result::missed, steps};
}

bool BacktrackingMatch::inSet(const unsigned char *&pattern, const unsigned char *&text, std::ptrdiff_t &steps)
{
    const std::uint32_t c = PatternMatch::readCharacter(text);
    if (c == 0)
        return false;
    bool seen = false;
    bool invert = false;
    std::uint32_t prior = 0;
    std::uint32_t member = PatternMatch::readCharacter(pattern);
    if (member == '^') {
        invert = true;
        member = PatternMatch::readCharacter(pattern);
    }
    if (member == ']') {
        seen = c == ']';
        member = PatternMatch::readCharacter(pattern);
    }
    while (member != 0 && member != ']') {
        if (--steps < 0)
            return false;
        // A "-" between two members makes a range: "[^a-c]" on "d" misses the range and, inverted,
        // matches. A leading "-", one before "]" and one right after a range (prior reset) are
        // literal.
        if (member == '-' && pattern[0] != ']' && pattern[0] != 0 && prior > 0) {
            member = PatternMatch::readCharacter(pattern);
            seen = seen || (c >= prior && c <= member);
            prior = 0;
        } else {
            seen = seen || c == member;
            prior = member;
        }
        member = PatternMatch::readCharacter(pattern);
    }
    // A set without its closing "]" never matches.
    return member != 0 && seen != invert;
}

} // namespace quillbrook
