#pragma once

#include <string>
#include <string_view>
#include <vector>

// Free text as the words that searches match against MoneyMoney's full-text content tables.
// MoneyMoney's content is German-heavy, so umlauts and "ß" are spelled out ("Müller" finds
// "mueller") before any other accent is folded away ("Café" finds "cafe").
namespace quillbrook::SearchText {

// Lower-cased (full Unicode case mapping, no locale), "ä" "ö" "ü" "ß" written "ae" "oe" "ue"
// "ss" (composed or decomposed), then every other diacritic folded away (canonical
// decomposition without its non-spacing marks, recomposed). The input is read as UTF-8 with
// invalid sequences replaced by U+FFFD; the result is UTF-8.
std::string normalize(std::string_view text);

// The normalised text cut into its maximal runs of characters (grapheme clusters) whose first
// code point is alphabetic or numeric, in order, duplicates kept. Everything else separates
// words, including '%' and '_', so a word never carries a LIKE wildcard.
std::vector<std::string> words(std::string_view text);

// The LIKE pattern that finds a word anywhere in a content column: "%" + word + "%".
std::string likePattern(std::string_view word);

} // namespace quillbrook::SearchText
