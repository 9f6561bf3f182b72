#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quillbrook {

// SQLite's LIKE and GLOB, matched in time linear in the text. SQLite's own matcher tries the rest of
// the pattern at every place a wildcard could end, so its time grows with the text times the
// pattern, and one call cannot be stopped. This one runs the pattern as an automaton whose states
// are bits of one word (patterns of up to 62 characters, more than agent statements may use).
//
// The results are SQLite's exactly: characters are read as SQLite reads them (also from ill-formed
// UTF-8), texts and patterns end at their first NUL byte, LIKE folds ASCII letters only, an escape
// character makes the next one literal (a pattern that ends in it matches nothing), and GLOB's
// "[...]" sets know "^", ranges and a leading "]" (an unclosed set matches nothing).
class PatternMatch {
public:
    enum class Kind { like, glob };

    // `pattern` NUL-terminated; `escape` 0 for none (LIKE only).
    PatternMatch(const unsigned char *pattern, Kind kind, std::uint32_t escape);

    // Whether `text` (NUL-terminated) matches.
    bool matches(const unsigned char *text) const;

    // SQLite's reading of one character, advancing `p`: a byte below 0xC0 is itself, a lead byte
    // takes all the continuation bytes after it; out-of-range values become U+FFFD.
    static std::uint32_t readCharacter(const unsigned char *&p);

private:
    // A set of automaton states, one bit each.
    using States = std::vector<std::uint64_t>;

    struct Range {
        std::uint32_t low;
        std::uint32_t high;
    };
    struct Set {
        std::size_t token;
        bool invert;
        std::vector<Range> ranges;
    };
    struct Literal {
        std::uint32_t character;
        std::size_t token;
    };
    // How to pass over the text while a star alone waits for the token after it: the bytes that may
    // start a character that token accepts, listed for strcspn() when they are few, else marked in
    // a table (the NUL byte among them). Where the token after that one takes only some ASCII
    // characters (`then`, its bit in the ASCII masks), a stop followed by an ASCII character it
    // refuses leads nowhere and is passed over too.
    //
    // Where the tokens after the star (its word: up to the next star, single-character wildcards
    // included, `word` of them) begin with tokens that take ASCII characters alone, one byte each,
    // and one of those takes only one or two characters, the rarest such token by a guess (`anchor`
    // bytes into the word, its characters in `anchorBytes`) is searched for too: the search for it
    // and the one for the first token take the lead from each other by the text they pass over, and
    // stop only where the whole word stands.
    struct Skip {
        bool listed = true;
        std::array<char, 17> list{};
        std::array<std::uint8_t, 256> table{};
        std::uint64_t then = 0;
        std::size_t word = 0;
        std::size_t anchor = 0;
        std::array<char, 3> anchorBytes{};

        // The first byte from `text` on that may start a character the token takes, or the end.
        const unsigned char *stop(const unsigned char *text) const;
        // The same, past the stops whose follower `then` refuses.
        const unsigned char *next(const unsigned char *text, const std::uint64_t *ascii) const;
    };

    // Which of a word's two searches leads, and how each did (nextWord()), for the star whose word is
    // searched for.
    struct WordSearch {
        std::size_t star = 64; // none
        bool anchorLeads = true;
        std::size_t wait = 0;
        std::size_t leadCalls = 0;
        std::size_t leadPassed = 0;
        std::size_t trialCalls = 0;
        std::size_t trialPassed = 0;
    };

    // The states whose next token accepts `character` (at least 0x80).
    void acceptWide(std::uint32_t character, States &mask) const;
    void setAsciiBit(std::uint32_t c, std::size_t token);
    // acceptWide() for patterns whose states fit one word.
    std::uint64_t acceptWideShort(std::uint32_t character) const;
    // The states whose next token accepts the ASCII character `c`.
    const std::uint64_t *asciiMask(std::uint32_t c) const { return m_ascii.data() + c * m_words; }
    // One step: the states after reading a character the tokens of `mask` accept, stars included.
    void step(States &states, const std::uint64_t *mask) const;
    // Adds the states a star reaches by matching nothing.
    void closure(States &states) const;
    // matches() for patterns whose states fit one word.
    bool matchesShort(const unsigned char *text) const;
    // The skips of the stars of patterns whose states fit one word.
    void prepareSkips();
    // The bytes a skip stops at for `token`, when it is not an ASCII literal.
    void prepareStops(std::size_t token, Skip &skip) const;
    // Adds the word search for the star at `star` to its skip, when its word has an anchor.
    void prepareWordSkip(std::size_t star, Skip &skip) const;
    // The bytes of the ASCII literal `token` (one, or a letter in both cases for LIKE), NUL-terminated;
    // none for any other token.
    std::array<char, 3> literalBytes(std::size_t token) const;
    // Whether the text from `from` (where the last star is reached) ends in the tokens after that star.
    bool endsInTail(const unsigned char *from) const;
    // The first place from `text` on where the word of `skip` (the tokens after `star`) follows
    // whole, or the text's end; `search` goes on from the last call for the same star.
    const unsigned char *nextWord(const Skip &skip, std::size_t star, const unsigned char *text,
                                  WordSearch &search) const;

    bool m_never = false;
    std::size_t m_words = 1;
    std::size_t m_tokens = 0;
    States m_stars;
    States m_any;
    States m_ascii; // m_words words for each ASCII character, in one block
    std::vector<Literal> m_wideLiterals;
    std::vector<Set> m_sets;
    std::uint64_t m_skippable = 0; // the stars with a skip
    std::array<std::uint8_t, 64> m_skipOf{};
    std::vector<Skip> m_skips;
    std::array<std::uint8_t, 64> m_asciiLiteral{}; // the character of each ASCII literal token
    std::uint64_t m_lastStar = 0; // the last star, when characters follow it (states of one word)
};

} // namespace quillbrook
