#include "database/BacktrackingMatch.h"

#include <cstring>

namespace quillbrook {
namespace {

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
    switch (compare(pattern, text)) {
    case Result::matched:
        return Outcome::match;
    case Result::outOfSteps:
        return Outcome::outOfSteps;
    default:
        return Outcome::noMatch;
    }
}

BacktrackingMatch::Result BacktrackingMatch::compare(const unsigned char *pattern, const unsigned char *text)
{
    // One past the character an escape made plain: an escaped wildcard matches only itself.
    const unsigned char *escaped = nullptr;
    std::uint32_t c;
    while ((c = read(pattern)) != 0) {
        if (--m_steps < 0)
            return Result::outOfSteps;
        if (c == m_matchAll) {
            // A run of stars is one star; a single-character wildcard among them takes a character.
            while ((c = read(pattern)) == m_matchAll || (c == m_matchOne && m_matchOne != 0)) {
                if (c == m_matchOne && PatternMatch::readCharacter(text) == 0)
                    return Result::missedEverywhere;
            }
            if (c == 0)
                return Result::matched;
            if (c == m_matchOther) {
                if (m_like) {
                    c = PatternMatch::readCharacter(pattern);
                    if (c == 0)
                        return Result::missedEverywhere;
                } else {
                    // A set after the star: tried at every character ("[" is one byte).
                    for (; *text != 0; text += 1) {
                        const Result result = compare(pattern - 1, text);
                        if (result != Result::missed)
                            return result;
                        if (*text >= 0xC0) {
                            while ((text[1] & 0xC0) == 0x80)
                                ++text;
                        }
                    }
                    return Result::missedEverywhere;
                }
            }
            // The character after the star is searched for; the rest is tried just past each place.
            if (c < 0x80) {
                const char stop[3] = {static_cast<char>(m_like ? asciiUpper(c) : c),
                                      static_cast<char>(m_like ? asciiLower(c) : 0), 0};
                for (;;) {
                    const std::size_t passed = std::strcspn(reinterpret_cast<const char *>(text), stop);
                    m_steps -= static_cast<std::ptrdiff_t>(passed);
                    text += passed;
                    if (*text == 0)
                        break;
                    ++text;
                    const Result result = compare(pattern, text);
                    if (result != Result::missed)
                        return result;
                }
            } else {
                std::uint32_t c2;
                while ((c2 = read(text)) != 0) {
                    if (--m_steps < 0)
                        return Result::outOfSteps;
                    if (c2 != c)
                        continue;
                    const Result result = compare(pattern, text);
                    if (result != Result::missed)
                        return result;
                }
            }
            return Result::missedEverywhere;
        }
        if (c == m_matchOther) {
            if (m_like) {
                c = PatternMatch::readCharacter(pattern);
                if (c == 0)
                    return Result::missed;
                escaped = pattern;
            } else {
                if (const Result result = compareSet(pattern, text); result != Result::matched)
                    return result;
                continue;
            }
        }
        const std::uint32_t c2 = read(text);
        if (c == c2)
            continue;
        if (m_like && c < 0x80 && c2 < 0x80 && asciiLower(c) == asciiLower(c2))
            continue;
        if (c == m_matchOne && pattern != escaped && c2 != 0)
            continue;
        return Result::missed;
    }
    return *text == 0 ? Result::matched : Result::missed;
}

BacktrackingMatch::Result BacktrackingMatch::compareSet(const unsigned char *&pattern, const unsigned char *&text)
{
    const std::uint32_t c = PatternMatch::readCharacter(text);
    if (c == 0)
        return Result::missed;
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
        if (--m_steps < 0)
            return Result::outOfSteps;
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
    if (member == 0 || seen == invert)
        return Result::missed;
    return Result::matched;
}

} // namespace quillbrook
