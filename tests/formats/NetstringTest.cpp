/*
 * Tests the netstring reader and the C-locale number parser it relies on. Byte inputs are built
 * from string literals with bytes() and items(), passed to Netstring::items, dictionary, amounts,
 * uuid, string and utf8, and compared with expected values. Table-driven tests stream each input
 * into the failure message so the failing row can be found. The item reader returns an optional
 * that is empty on any framing fault, while dictionary and amounts fall back to an empty result.
 * The last test switches the process's numeric locale and must restore it before any assertion can
 * end the test.
 */
#include "formats/Netstring.h"

#include "platform/CLocaleNumber.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {
namespace {

using namespace std::literals;
using Bytes = Netstring::Bytes;
using Items = std::vector<Bytes>;

// Copies each character of the view into one byte, so embedded NUL and high bytes survive as long
// as the view was built with an explicit length.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds the expected item list in the given order; no texts give an empty vector, which is what
// an empty input frames to.
Items items(std::initializer_list<std::string_view> texts)
{
    Items result;
    for (const std::string_view text : texts)
        result.push_back(bytes(text));
    return result;
}

TEST(NetstringTest, Framing)
{
    struct Case {
        std::string_view input;
        Items expected;
    };
    // Each item is a decimal length, a colon, exactly that many payload bytes and a comma. A sign
    // and leading zeros are accepted, so "-0:," is one empty item. The payload is taken by count,
    // not by scanning, so commas and colons inside it stay data: "3:a:c,1:,," gives "a:c" and ",".
    const std::vector<Case> cases = {
        {"", {}},
        {"3:abc,", items({"abc"})},
        {"3:abc,0:,", items({"abc", ""})},
        {"03:abc,", items({"abc"})},
        {"+3:abc,", items({"abc"})},
        {"-0:,", items({""})},
        {"3:a,c,", items({"a,c"})},
        {"3:a:c,1:,,", items({"a:c", ","})},
        {std::string_view("3:\0\xFF\n,", 6), {Bytes{0x00, 0xFF, 0x0A}}},
    };
    for (const Case &c : cases) {
        const auto result = Netstring::items(bytes(c.input));
        // ASSERT ends the test at the first row that gives no value, because dereferencing an
        // empty result on the next line would be undefined.
        ASSERT_TRUE(result) << c.input;
        EXPECT_EQ(*result, c.expected) << c.input;
    }
}

TEST(NetstringTest, FramingFaultsGiveNoValue)
{
    // Any fault anywhere makes the whole input give no value, even after well-formed items, as
    // with "3:abc,3:de,". A length is decimal ASCII digits with at most one leading sign; a
    // negative nonzero length, blanks, a hex prefix or a non-ASCII digit all fail. Oversized
    // lengths must fail, however many digits they have, rather than wrap around to a small count.
    // "7:abc," fails because its payload would run past the end.
    for (const std::string_view input : {
             "3:abc",                      // no comma
             "3:abc;",                     // wrong terminator
             "4:abc,",                     // the payload swallows the comma
             ":abc,",                      // empty length
             " 3:abc,", "3 :abc,", "3: abc,", // blanks
             "-3:abc,",                    // negative
             "+:abc,", "-:,", "+-3:abc,", "0x3:abc,", "３:abc,",
             "3:abc,x",                    // trailing byte without a colon
             "3:abc,3:de,",                // a later item is short
             "9223372036854775807:abc,",
             "9223372036854775808:abc,",
             "18446744073709551615:abc,",
             "18446744073709551616:abc,",
             "99999999999999999999999999:abc,",
             "7:abc,",
         })
        EXPECT_FALSE(Netstring::items(bytes(input))) << input;
}

TEST(NetstringTest, KeyValueForm)
{
    // Items are read as alternating keys and values, and a repeated key keeps the later value: "a"
    // maps first to "b" and then to "c".
    const auto later = Netstring::dictionary(bytes("1:a,1:b,1:a,1:c,"));
    EXPECT_EQ(later, (Netstring::Dictionary{{"a", bytes("c")}}));
    // An odd item count, a framing fault and an empty input each give an empty dictionary rather
    // than a partial one.
    EXPECT_TRUE(Netstring::dictionary(bytes("1:a,1:b,1:c,")).empty());
    EXPECT_TRUE(Netstring::dictionary(bytes("1:a,1:b")).empty());
    EXPECT_TRUE(Netstring::dictionary(bytes("")).empty());
    // Keys are decoded leniently; values keep their bytes.
    const auto lenient = Netstring::dictionary(bytes("3:k\xFFy,2:\xFF\x00,0:,0:,"sv));
    // The replacement sequence in the key is the one utf8() emits; the last pair shows that a
    // zero-length key is stored, not dropped.
    EXPECT_EQ(lenient, (Netstring::Dictionary{{"k\xEF\xBF\xBDy", Bytes{0xFF, 0x00}}, {"", Bytes{}}}));
}

TEST(NetstringTest, Amounts)
{
    // Items pair up as amount text and then currency. A pair whose text does not parse, like "abc"
    // with "USD", is dropped, and the pairs around it keep their order.
    const auto list = Netstring::amounts(bytes("6:-12.50,3:EUR,3:abc,3:USD,4:1.25,3:CHF,"));
    EXPECT_EQ(list, (std::vector<Money>{Money(-12.5, "EUR"), Money(1.25, "CHF")}));
    // An odd count or a framing fault drops every pair, not just the incomplete one.
    EXPECT_TRUE(Netstring::amounts(bytes("5:12.50,3:EUR,4:1.00,")).empty()); // odd count
    EXPECT_TRUE(Netstring::amounts(bytes("5:12.50,3:EUR")).empty());         // framing fault
    EXPECT_TRUE(Netstring::amounts(bytes("")).empty());
    // Skipped: blanks at either end, a decimal comma, an empty text, non-finite numbers.
    EXPECT_TRUE(Netstring::amounts(bytes("5:1.25 ,3:EUR,5: 1.25,3:EUR,4:1,25,3:EUR,0:,3:EUR,3:inf,3:EUR,"
                                         "3:nan,3:EUR,5:1e999,3:EUR,"))
                    .empty());
    // Rounded on creation; an empty currency and odd bytes in it are kept.
    const auto rounded = Netstring::amounts(bytes("12:0.1234567891,0:,3:1e3,4:E\xFFUR,"));
    // Both pairs must survive: an empty currency does not drop a pair, only an unreadable amount
    // does.
    ASSERT_EQ(rounded.size(), 2u);
    // 0.1234567891 rounded at the eighth decimal gives 0.12345679, which is compared with exact
    // double equality.
    EXPECT_EQ(rounded[0].amount, 0.12345679);
    EXPECT_EQ(rounded[0].currency, "");
    // "1e3" shows that the amount text accepts exponent notation; it reads as 1000.
    EXPECT_EQ(rounded[1].amount, 1000);
    EXPECT_EQ(rounded[1].currency, "E\xEF\xBF\xBDUR");
}

TEST(NetstringTest, UuidLookup)
{
    Netstring::Dictionary dictionary;
    // The expected text is these sixteen bytes as lowercase hex in groups of 8, 4, 4, 4 and 12
    // digits, byte by byte in order.
    dictionary["uuid"] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B,
                          0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3};
    dictionary["short"] = Bytes(15, 0xAB);
    dictionary["long"] = Bytes(17, 0xAB);
    dictionary["text"] = bytes("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    EXPECT_EQ(Netstring::uuid(dictionary, "uuid"), "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    // Only a value of exactly sixteen bytes is accepted. Fifteen bytes, seventeen bytes, a UUID
    // already in text form and an absent key all give no value.
    EXPECT_FALSE(Netstring::uuid(dictionary, "short"));
    EXPECT_FALSE(Netstring::uuid(dictionary, "long"));
    EXPECT_FALSE(Netstring::uuid(dictionary, "text"));
    EXPECT_FALSE(Netstring::uuid(dictionary, "missing"));
}

TEST(NetstringTest, StringLookup)
{
    Netstring::Dictionary dictionary;
    dictionary["empty"] = {};
    dictionary["odd"] = {0x61, 0xFF, 0x62};
    dictionary["text"] = bytes("Girokonto \xE2\x82\xAC");
    // An empty value counts as absent, just like a missing key.
    EXPECT_FALSE(Netstring::string(dictionary, "empty"));
    EXPECT_FALSE(Netstring::string(dictionary, "missing"));
    // The literal is split so that the b is not read as a further hex digit of the preceding
    // escape.
    EXPECT_EQ(Netstring::string(dictionary, "odd"), "a\xEF\xBF\xBD"
                                                    "b");
    EXPECT_EQ(Netstring::string(dictionary, "text"), "Girokonto \xE2\x82\xAC");
}

// One U+FFFD for each maximal ill-formed subpart, as Unicode recommends.
TEST(NetstringTest, LenientUtf8)
{
    // r is the three-byte UTF-8 form of the replacement character, and every expected output is
    // built from copies of it.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string_view input;
        std::string expected;
    };
    // A truncated but otherwise valid prefix such as \xE2\x82 is one subpart and gives one
    // replacement. \xE0\x80\x80 gives three, because \x80 can never follow \xE0, so each byte
    // stands alone. An embedded NUL is well-formed and passes through unchanged.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", r},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r},                     // truncated sequence
        {"\xE2\x82"
         "x",
         r + "x"},
        {"\xF0\x9F\x98", r},                 // truncated four-byte sequence
        {"\xC0\xAF", r + r},                 // overlong lead
        {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\x80\xBF", r + r},                 // stray continuation bytes
        {"\xF5", r},
        {std::string_view("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case &c : cases) {
        const Bytes input = bytes(c.input);
        // PrintToString puts the input bytes in the failure message, since the raw text may not
        // print readably.
        EXPECT_EQ(Netstring::utf8(input), c.expected) << ::testing::PrintToString(input);
    }
}

TEST(CLocaleNumberTest, WholeTextInTheCLocaleSyntax)
{
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    // The whole text must match the C-locale floating syntax: no surrounding whitespace, only a
    // decimal point, and hex such as 0x10 is accepted. Underflow to zero is accepted. Overflow,
    // infinities, NaN and any byte after the number, including an embedded NUL, give no value.
    const std::vector<Case> cases = {
        {"12.50", 12.5},
        {"-12.50", -12.5},
        {"+2", 2},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"-1.5E-2", -0.015},
        {"0x10", 16},
        {"1e-400", 0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"\t1", std::nullopt},
        {"\n1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"e5", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {std::string_view("1\0", 2), std::nullopt},
        {std::string_view("1\0" "2", 3), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::parseCLocaleDouble(c.text), c.value) << '"' << c.text << '"';
}

// A process locale with a decimal comma (as Qt sets one from the environment) must not change
// how amount texts read. The locale is compiled into a temporary folder with localedef.
TEST(CLocaleNumberTest, IgnoresTheProcessLocale)
{
    namespace fs = std::filesystem;
    const support::TemporaryFolder temporary("quillbrook-locale");
    const fs::path &folder = temporary.path();

    const fs::path source = folder / "comma.src";
    {
        FILE *file = std::fopen(source.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The source defines only LC_NUMERIC, with a comma as decimal point; -c in the command
        // makes localedef write its output even though the other categories are absent.
        std::fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", file);
        std::fclose(file);
    }
    const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                                (folder / "qb_QB.UTF-8").string() + "' >/dev/null 2>&1";
    // The status is ignored because the setlocale call below is the real check of whether the
    // locale was built.
    const int status = std::system(command.c_str()); // warns about the categories it leaves out
    (void)status;
    // The name is copied into a string because the pointer setlocale returns may be overwritten by
    // the next setlocale call.
    const std::string previousLocale = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    {
        // The variable is scoped to this block, so only the setlocale call inside it sees the
        // temporary folder.
        const support::ScopedEnvironment localePath("LOCPATH", folder.string());
        switched = std::setlocale(LC_NUMERIC, "qb_QB.UTF-8") != nullptr;
    }
    if (!switched) {
        GTEST_SKIP() << "localedef could not build a test locale with a decimal comma";
    }
    // Confirms that strtod now really reads a decimal comma, so a pass below cannot come from a
    // locale switch that had no effect.
    const bool commaLocale = std::strtod("1,5", nullptr) == 1.5;
    const auto point = platform::parseCLocaleDouble("12.50");
    const auto comma = platform::parseCLocaleDouble("12,50");
    const auto amounts = Netstring::amounts(bytes("5:12.50,3:EUR,"));
    // The locale is restored before any assertion, because a failing ASSERT returns from the test
    // and would leave the comma locale in place for later tests.
    std::setlocale(LC_NUMERIC, previousLocale.c_str());

    ASSERT_TRUE(commaLocale);
    EXPECT_EQ(point, 12.5);
    EXPECT_FALSE(comma);
    EXPECT_EQ(amounts, (std::vector<Money>{Money(12.5, "EUR")}));
}

} // namespace
} // namespace quillbrook
