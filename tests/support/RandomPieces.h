#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillbrook::support {

// Random texts made of pieces, the same for the same seed: for comparing the project's text
// functions with SQLite's on texts that reach their corners.
class RandomPieces {
public:
    explicit RandomPieces(std::uint32_t seed) : m_seed(seed) {}

    std::size_t below(std::size_t bound)
    {
        m_seed = m_seed * 1664525u + 1013904223u;
        return static_cast<std::size_t>(m_seed >> 8) % bound;
    }

    // `count` pieces drawn from `pieces`.
    std::string of(const std::vector<std::string> &pieces, std::size_t count)
    {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += pieces[below(pieces.size())];
        return text;
    }

    // Up to `most` pieces of patterns and texts: wildcards, sets, escapes, letters in both cases,
    // multi-byte and ill-formed UTF-8 (a lone continuation byte, a lead byte without its
    // continuation).
    std::string text(std::size_t most)
    {
        static const std::vector<std::string> pieces = {
            "a", "b", "A", "%", "_", "*", "?", "[", "]", "^", "-", "\\", "\xC3\xA9", "\xC3\x89", "\xC3\x9F", "\x80",
            "\xC3", "\xE2\x82", "\xF0\x9F\x98\x80", "ab", "B", "[a-b]", "[^a]", "[]a]", "[-a]", "[a-]", "[^]-a]",
            "[\xC3\x80-\xC3\xBF]", "[]-b]", "[b-a]", "%a", "_b", "*a", "?b", "\\%", "\\_", "aa", "Ab", "0", "f9", " ",
            "\xC3\xA9\x80", "\x80\x80"};
        return of(pieces, below(most + 1));
    }

private:
    std::uint32_t m_seed;
};

} // namespace quillbrook::support
