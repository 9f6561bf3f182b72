/*
 * LocalizedCollator compares UTF-8 texts by a locale's collation, comparing digits by numeric
 * value and breaking ties on the bytes, so only identical texts compare equal. userLocale takes
 * the locale name from the environment, and repairedUTF8 replaces ill-formed bytes. The tests sort
 * names, check compare's sign both ways, switch locales, and set LC_ALL, LC_COLLATE and LANG
 * through ScopedEnvironment.
 */
#include "platform/LocalizedCollator.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::platform {
namespace {

// U+FFFD, the replacement character, encoded as UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(LocalizedCollatorTest, OrdersLikeAPerson)
{
    // An empty name selects the root locale.
    const LocalizedCollator collator("");
    std::vector<std::string> names = {"Konto 10", "konto 2", "Zebra", "Äpfel", "apfel", "Konto 1", "Banane", "Apfel"};
    std::sort(names.begin(), names.end(),
              [&](const std::string &a, const std::string &b) { return collator.compare(a, b) < 0; });
    // Lower case goes before upper and a before ä only where the base letters tie. Numbers go by
    // value (1, 2, 10), and case does not split Konto from konto.
    EXPECT_EQ(names, (std::vector<std::string>{"apfel", "Apfel", "Äpfel", "Banane", "Konto 1", "konto 2", "Konto 10", "Zebra"}));
}

TEST(LocalizedCollatorTest, OnlyIdenticalTextsAreEqual)
{
    const LocalizedCollator collator("");
    struct Case {
        std::string first, second;
        int expected;
    };
    // compare must give exactly -1, 0 or 1 for the negated check below. For Konto 02 against Konto
    // 2 the numbers tie, and the byte 0 sorts before 2. Composed é starts with byte 0xC3, above e,
    // so it sorts after the decomposed form.
    const std::vector<Case> cases = {
        {"Konto", "Konto", 0},
        {"", "", 0},
        {"Konto 2", "Konto 10", -1},
        {"Konto 10", "Konto 2", 1},
        {"Konto 02", "Konto 2", -1}, // equal numbers, tie broken by the bytes
        {"\xC3\xA9", "e\xCC\x81", 1}, // é composed and decomposed: alike, yet not identical
        {"a", "", 1},
        // Invalid bytes read as U+FFFD, so both sides are the same text.
        {"a\xFF", "a" + kReplacement, 0},
        {std::string("a\0b", 3), std::string("a\0b", 3), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first + " | " + c.second);
        EXPECT_EQ(collator.compare(c.first, c.second), c.expected);
        // Swapping the arguments must flip the sign.
        EXPECT_EQ(collator.compare(c.second, c.first), -c.expected);
    }
}

TEST(LocalizedCollatorTest, FollowsTheLocale)
{
    // Swedish sorts ä after z; the root locale sorts it with a.
    EXPECT_LT(LocalizedCollator("").compare("\xC3\xA4", "z"), 0);
    EXPECT_GT(LocalizedCollator("sv_SE").compare("\xC3\xA4", "z"), 0);
    // The user's collator is usable whatever the environment says.
    EXPECT_LT(LocalizedCollator().compare("Konto 9", "Konto 10"), 0);
}

// The first of LC_ALL, LC_COLLATE and LANG that is set and non-empty decides, with encoding and
// @modifier dropped. C, C.UTF-8, POSIX or no variable at all give the root locale "", so LC_ALL=C
// overrides a German LC_COLLATE.
TEST(LocalizedCollatorTest, UserLocaleComesFromTheEnvironment)
{
    struct Case {
        const char *lcAll, *lcCollate, *lang;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", "sv_SE.UTF-8", "fr_FR.UTF-8", "de_DE"},
        {"", "sv_SE.UTF-8@euro", "fr_FR", "sv_SE"},
        {nullptr, nullptr, "fr_FR.UTF-8", "fr_FR"},
        {"C", "de_DE.UTF-8", nullptr, ""},
        {"C.UTF-8", nullptr, nullptr, ""},
        {nullptr, "POSIX", "de_DE", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    // nullptr becomes nullopt, marking the variable as absent for the case.
    const auto value = [](const char *text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (const Case &c : cases) {
        // The guards last one iteration, so each case sets its own environment.
        const support::ScopedEnvironment lcAll("LC_ALL", value(c.lcAll));
        const support::ScopedEnvironment lcCollate("LC_COLLATE", value(c.lcCollate));
        const support::ScopedEnvironment lang("LANG", value(c.lang));
        EXPECT_EQ(LocalizedCollator::userLocale(), c.expected);
    }
}

// Each maximal ill-formed subpart becomes one U+FFFD, so the cut sequence E2 82 gives one. C0, or
// ED followed by A0, cannot begin a valid sequence, so each byte of C0 AF or ED A0 80 is a subpart
// of its own, giving two and three.
TEST(RepairedUTF8Test, ReplacesEachMaximalIllFormedSubpart)
{
    const std::string r = kReplacement;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                          // cut three-byte sequence
        {"\xF0\x9F\x98" "a", r + "a"},            // cut four-byte sequence
        {"\xC0\xAF", r + r},                      // overlong
        {"\xED\xA0\x80", r + r + r},              // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
        {"\x80\xBF", r + r},                      // lone continuation bytes
        {"\xE0\x80\x80", r + r + r},              // overlong three-byte
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(repairedUTF8(input), expected);
    }
}

} // namespace
} // namespace quillbrook::platform
