#include "banking/SearchText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

using Words = std::vector<std::string>;

struct WordsCase {
    const char *name;
    std::string text;
    Words words;
};

// Names the case in test lists instead of dumping its bytes.
void PrintTo(const WordsCase &c, std::ostream *os)
{
    *os << c.name;
}

class SearchTextWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SearchTextWords, SplitsNormalisedText)
{
    EXPECT_EQ(SearchText::words(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchTextWords,
    ::testing::Values(
        WordsCase{"UmlautsAndHyphen", "Müller-Lüdenscheidt GmbH", {"mueller", "luedenscheidt", "gmbh"}},
        WordsCase{"AccentAndNumber", "Café 2024", {"cafe", "2024"}},
        WordsCase{"CapitalStrasse", "STRASSE", {"strasse"}},
        WordsCase{"SharpS", "Straße", {"strasse"}},
        WordsCase{"CapitalSharpS", "STRAẞE", {"strasse"}},
        WordsCase{"CapitalUmlauts", "Ärger über ÖL", {"aerger", "ueber", "oel"}},
        // "u" and "a" followed by a combining diaeresis are the same letters as "ü" and "ä".
        WordsCase{"DecomposedUmlauts", "Mu\u0308ller Ka\u0308se", {"mueller", "kaese"}},
        WordsCase{"OtherDiacritics", "Ñandú Crème brûlée Łódź", {"nandu", "creme", "brulee", "łodz"}},
        WordsCase{"DottedCapitalI", "İzmir", {"izmir"}},
        WordsCase{"OnlySeparators", ", -", {}},
        WordsCase{"Empty", "", {}},
        WordsCase{"Blanks", "  --  ", {}},
        // LIKE's wildcards never reach a word.
        WordsCase{"Wildcards", "50%_off a_b", {"50", "off", "a", "b"}},
        WordsCase{"Duplicates", "Miete miete MIETE", {"miete", "miete", "miete"}},
        WordsCase{"Punctuation", "Re: Rechnung #4711/2024 (Q1).", {"re", "rechnung", "4711", "2024", "q1"}},
        WordsCase{"OtherDigits", "٣٤ ½", {"٣٤", "½"}},
        WordsCase{"NonLatinLetters", "ΣΟΦΊΑ Иван 東京", {"σοφια", "иван", "東京"}},
        WordsCase{"SymbolsSeparate", "a€b→c❤d", {"a", "b", "c", "d"}},
        // A character is judged by its first code point: the visarga after the hyphen is part
        // of the hyphen's character and separates like it.
        WordsCase{"ClusterLedBySeparator", "x-\u0903y", {"x", "y"}},
        WordsCase{"InvalidUTF8", std::string("ab\xFF" "cd"), {"ab", "cd"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SearchText, NormalizeKeepsEverythingButCaseAndDiacritics)
{
    EXPECT_EQ(SearchText::normalize("Ärger über Crème-Brûlée, 50% SEPA_Überweisung"),
              "aerger ueber creme-brulee, 50% sepa_ueberweisung");
    EXPECT_EQ(SearchText::normalize(""), "");
}

TEST(SearchText, LikePatternFindsTheWordAnywhere)
{
    EXPECT_EQ(SearchText::likePattern("mueller"), "%mueller%");
    const Words words = SearchText::words("Müller");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(SearchText::likePattern(words[0]), "%mueller%");
}

} // namespace
} // namespace quillbrook
