#pragma once

#include "database/PatternMatch.h"

#include <cstddef>
#include <cstdint>

namespace quillbrook {

// SQLite's LIKE and GLOB matched the way SQLite's own matcher does, straight from the pattern's
// bytes: a star searches the text for the character after it and tries the rest of the pattern at
// each place found. Nothing is prepared, so a pattern that changes with every call costs what it
// costs SQLite; but where the rest of the pattern fails only late at many places, the time grows
// with the text times the pattern. A budget of steps (bytes passed over and characters compared one
// each, a try of the rest at one place a few) stops it then, and the caller matches with a
// PatternMatch instead: the two together stay linear in the text. The results are PatternMatch's,
// as both are SQLite's.
class BacktrackingMatch {
public:
    enum class Outcome { match, noMatch, outOfSteps };

    // `escape` 0 for none (LIKE only).
    BacktrackingMatch(PatternMatch::Kind kind, std::uint32_t escape, std::size_t steps);

    // Whether `text` matches `pattern` (both NUL-terminated), or that the steps ran out first.
    Outcome run(const unsigned char *pattern, const unsigned char *text);

private:
    // What a try of the pattern's rest at one place of the text found: as SQLite's matcher, a star
    // whose rest fits nowhere after it ends the tries of every star before it too, as a later start
    // only leaves less text to that rest.
    enum class Result { matched, missed, missedEverywhere, outOfSteps };

    // The result, and the steps left after it (below zero when they ran out).
    struct Tried {
        Result result;
        std::ptrdiff_t steps;
    };

    // The steps go by value, so that they stay in a register.
    Tried compare(const unsigned char *pattern, const unsigned char *text, std::ptrdiff_t steps) const;
    // Whether the next character of `text` is in the GLOB set whose "[" was just read from `pattern`;
    // both are moved past it. False also when the steps run out.
    static bool inSet(const unsigned char *&pattern, const unsigned char *&text, std::ptrdiff_t &steps);

    std::uint32_t m_matchAll;
    std::uint32_t m_matchOne;
    std::uint32_t m_matchOther; // the escape for LIKE, "[" for GLOB
    bool m_like;
    std::ptrdiff_t m_steps;
};

} // namespace quillbrook
