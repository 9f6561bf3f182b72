/*
 * Normalises search text with ICU and cuts it into words. The UTF-8 input becomes UTF-16 and is
 * lower-cased. German umlauts and "ß" are spelled out, the remaining diacritics are stripped, and
 * the result is split by grapheme cluster. normalize() and words() share normalizedText(), so
 * every word is a piece of the normalised form. likePattern() wraps one such word for a LIKE
 * condition.
 */
#include "banking/SearchText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace quillbrook::SearchText {

namespace {

// German spellings that must survive the accent folding: "ä" alone would fold to "a".
constexpr struct {
    char16_t letter;
    const char16_t *spelling;
} kSpelledOut[] = {
    {u'\u00E4', u"ae"},
    {u'\u00F6', u"oe"},
    {u'\u00FC', u"ue"},
    {u'\u00DF', u"ss"},
};

// Clamps the length to the 32-bit range ICU takes, so an oversized text is cut short rather than
// given a negative length.
icu::UnicodeString fromUTF8(std::string_view text)
{
    // ICU counts in 32 bits; no search text comes near that.
    const auto length = static_cast<std::int32_t>(
        std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
}

// Returns the input unchanged when the normalizer is missing or fails, so normalisation degrades
// to a pass-through instead of emptying the text.
icu::UnicodeString normalized(const icu::Normalizer2 *normalizer, const icu::UnicodeString &text)
{
    if (!normalizer)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

// Null when ICU cannot provide the instance; normalized() then leaves the text as it is.
const icu::Normalizer2 *nfc()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *instance = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
}

const icu::Normalizer2 *nfd()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *instance = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
}

// Steps by code point, with U16_LENGTH covering surrogate pairs, and drops every code point of
// category Mn; after NFD this turns "é" (e + U+0301) into "e".
icu::UnicodeString withoutNonSpacingMarks(const icu::UnicodeString &text)
{
    icu::UnicodeString result;
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            result.append(c);
        i += U16_LENGTH(c);
    }
    return result;
}

icu::UnicodeString normalizedText(std::string_view text)
{
    icu::UnicodeString result = fromUTF8(text);
    // Lower-casing before the replacements lets capitals like "Ä" become "ä" and be spelled out
    // too.
    result.toLower(icu::Locale::getRoot());
    // Composed first, so that "a" followed by a combining diaeresis is found as "ä" too.
    result = normalized(nfc(), result);
    for (const auto &entry : kSpelledOut)
        result.findAndReplace(icu::UnicodeString(entry.letter), icu::UnicodeString(entry.spelling));
    // Umlauts are replaced before this decomposition; after NFD, "ü" would already be "u" plus a
    // mark and fold to plain "u". Here "café" decomposes, loses its accent and recomposes as
    // "cafe".
    return normalized(nfc(), withoutNonSpacingMarks(normalized(nfd(), result)));
}

// Any numeric type counts, not only decimal digits, while punctuation such as '%' and '_'
// separates words.
bool startsWordCharacter(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string toUTF8(const icu::UnicodeString &text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace

std::string normalize(std::string_view text)
{
    return toUTF8(normalizedText(text));
}

std::vector<std::string> words(std::string_view text)
{
    const icu::UnicodeString normal = normalizedText(text);
    std::vector<std::string> result;

    UErrorCode status = U_ZERO_ERROR;
    // A failed iterator is dropped, and next() then falls back to single code points.
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        clusters.reset();
    if (clusters)
        clusters->setText(normal);

    // Without a cluster iterator every code point counts as its own character.
    const auto next = [&](std::int32_t start) -> std::int32_t {
        if (clusters) {
            const std::int32_t end = clusters->following(start);
            // DONE or a non-advancing result falls back to one code point, so the loop always
            // moves forward.
            if (end != icu::BreakIterator::DONE && end > start)
                return end;
        }
        return start + U16_LENGTH(normal.char32At(start));
    };

    // -1 means no word is open.
    std::int32_t wordStart = -1;
    std::int32_t position = 0;
    const auto flush = [&](std::int32_t end) {
        if (wordStart >= 0 && end > wordStart)
            result.push_back(toUTF8(icu::UnicodeString(normal, wordStart, end - wordStart)));
        wordStart = -1;
    };
    while (position < normal.length()) {
        const std::int32_t end = next(position);
        // Only a cluster's first code point decides, so marks inside the cluster stay in the word;
        // "a1-b" yields "a1" and "b".
        if (startsWordCharacter(normal.char32At(position))) {
            if (wordStart < 0)
                wordStart = position;
        } else {
            flush(position);
        }
        position = end;
    }
    // Closes a word that runs to the end of the text.
    flush(normal.length());
    return result;
}

// The word is not escaped; this relies on words() never producing '%' or '_'.
std::string likePattern(std::string_view word)
{
    std::string pattern;
    pattern.reserve(word.size() + 2);
    pattern += '%';
    pattern += word;
    pattern += '%';
    return pattern;
}

} // namespace quillbrook::SearchText
