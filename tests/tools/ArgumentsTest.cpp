/*
 * Table-driven tests of Arguments, the reader of a JSON argument map. Each case puts one JSON text
 * under "k" through argumentsWith, calls one reader, and compares either the value or, through
 * errorOf, the description of the ArgumentError thrown. The tables fix which JSON kinds each
 * reader accepts, which it treats as absent and which it rejects, along with the exact error
 * wording. The filter tests check how the readers combine and in which order they report. The
 * enumeration tests use both TransactionOrder and a local two-value enum.
 */
#include "tools/Arguments.h"

#include "banking/TransactionFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::tools {
namespace {

using nlohmann::json;

// A map holding the JSON text under "k", or an empty map when the text is null (absent key).
// JSON text is parsed as an MCP request would be, so numbers get the kinds that requests give.
Arguments argumentsWith(const char *jsonText)
{
    // A null pointer stands for a key that is not there at all, which differs from the JSON text
    // "null". Most tables below carry both cases.
    if (!jsonText)
        return Arguments(json::object());
    // json::parse gives integers and numbers with a point or exponent different kinds, so "3" and
    // "3.0" reach a reader differently.
    return Arguments(json{{"k", json::parse(jsonText)}});
}

// Returns the description of the ArgumentError that `read` throws. A missing throw returns "(no
// error)", so the comparison fails with a readable value instead of ending the test. Other
// exceptions pass through, and gtest fails the test on them.
template <typename Read> std::string errorOf(Read &&read)
{
    try {
        read();
    } catch (const ArgumentError &error) {
        return error.description();
    }
    return "(no error)";
}

// Marks a missing key in the case tables; argumentsWith then builds an empty map.
constexpr const char *absent = nullptr;

// ---- string and strings -----------------------------------------------------------------------

TEST(ArgumentsTest, ReadingInPlaceReadsAsACopyDoes)
{
    const json map = {{"k", "Giro"}, {"n", 7}};
    // The view made by Arguments::over must answer like a map built from a copy: the same values,
    // and nullopt for a missing key.
    const Arguments inPlace = Arguments::over(map);
    EXPECT_EQ(inPlace.string("k"), "Giro");
    EXPECT_EQ(inPlace.integer("n"), 7);
    EXPECT_EQ(inPlace.string("absent"), std::nullopt);
    // A map that is not an object reads as empty here too, as AMapThatIsNoObjectReadsAsEmpty
    // checks for every reader.
    const json notAMap = json::array({"k"});
    EXPECT_EQ(Arguments::over(notAMap).string("k"), std::nullopt);
    // Copying the view must leave it readable with the same values.
    const Arguments copied = inPlace;
    EXPECT_EQ(copied.string("k"), "Giro");
}

TEST(ArgumentsTest, StringTakesTextsAndNumbersOnly)
{
    struct Case {
        const char *value;
        std::optional<std::string> expected;
    };
    // An empty text counts as no value, while padding is kept. Numbers come back as text: integers
    // as written, and floating values in the forms listed, e.g. 1e16 as "1e+16" and 0.00001 as
    // "1e-05". Truth values, arrays and objects give nothing rather than an error.
    const std::vector<Case> cases = {
        {absent, std::nullopt},
        {"null", std::nullopt},
        {R"("Giro")", "Giro"},
        {R"("  padded ")", "  padded "},
        {R"("")", std::nullopt},
        {"7", "7"},
        {"-7", "-7"},
        {"2.5", "2.5"},
        {"3.0", "3.0"},
        {"-0.0", "-0.0"},
        {"1e16", "1e+16"},
        {"0.00001", "1e-05"},
        {"9223372036854775807", "9223372036854775807"},
        // Beyond the signed range: a floating-point number, like any other that big.
        {"18446744073709551615", "1.8446744073709552e+19"},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case &c : cases) {
        // Names the case in any failure; otherwise the loop would only report the line of the
        // EXPECT.
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        EXPECT_EQ(argumentsWith(c.value).string("k"), c.expected);
    }
    // A binary value cannot come from JSON text, so the map is built directly; it reads as no
    // string.
    EXPECT_EQ(Arguments(json{{"k", json::binary({1, 2})}}).string("k"), std::nullopt);
}

TEST(ArgumentsTest, SearchTextTakesAThousandCharactersAtMost)
{
    // Characters, not bytes: a thousand two-byte letters are as good as a thousand ASCII ones.
    std::string umlauts;
    // Each two-byte sequence is one letter, so the result has 2000 bytes but 1000 characters.
    for (int i = 0; i < 1000; ++i)
        umlauts += "\xC3\xA4";
    for (const std::string &text : {std::string(1000, 'a'), umlauts}) {
        const Arguments arguments(json{{"k", text}});
        EXPECT_EQ(arguments.searchText("k"), text);
    }
    // Absent and empty both mean no search text, without an error.
    EXPECT_EQ(argumentsWith(absent).searchText("k"), std::nullopt);
    EXPECT_EQ(argumentsWith(R"("")").searchText("k"), std::nullopt);
    // One character over the limit fails in either encoding. 50000 '%' signs check that a far
    // longer text gets the same message.
    for (const std::string &text : {std::string(1001, 'a'), umlauts + "a", std::string(50000, '%')}) {
        const Arguments arguments(json{{"k", text}});
        EXPECT_EQ(errorOf([&] { arguments.searchText("k"); }), "`k` must be at most 1000 characters long.");
    }
}

TEST(ArgumentsTest, StringsTakeOneValueOrTheTextsAndNumbersOfAnArray)
{
    struct Case {
        const char *value;
        std::vector<std::string> expected;
    };
    // A single text or number becomes a one-element list. Inside an array, other kinds are skipped
    // silently while the empty text is kept; string() instead treats an empty text as absent. A
    // lone value of another kind gives an empty list.
    const std::vector<Case> cases = {
        {absent, {}},
        {"null", {}},
        {R"("Giro")", {"Giro"}},
        {R"("")", {""}},
        {"42", {"42"}},
        {"2.5", {"2.5"}},
        {"false", {}},
        {"{}", {}},
        {"[]", {}},
        {R"([1, "a", true, null, 2.5, {}, [3], ""])", {"1", "a", "2.5", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        EXPECT_EQ(argumentsWith(c.value).strings("k"), c.expected);
    }
}

// ---- integers ---------------------------------------------------------------------------------

TEST(ArgumentsTest, IntegerTakesWholeNumbersAndIntegerTexts)
{
    struct Case {
        const char *value;
        std::optional<std::int64_t> expected; // nothing and `error` false: no value
        bool error = false;
    };
    // Floating values count when they are integral (10.0, -0.0, 1e3) and within 64 signed bits.
    // Texts must be an optional sign followed by ASCII digits only: leading zeros are allowed, but
    // blanks, points and exponents are not. Every present, non-null value of another kind throws,
    // unlike string(), which returns nothing for kinds it does not take.
    const std::vector<Case> cases = {
        {absent, std::nullopt},
        {"null", std::nullopt},
        {"10", 10},
        {"10.0", 10},
        {"-2.0", -2},
        {"-0.0", 0},
        {"1e3", 1000},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {R"("25")", 25},
        {R"("+25")", 25},
        {R"("-3")", -3},
        {R"("007")", 7},
        {R"("9223372036854775807")", std::numeric_limits<std::int64_t>::max()},
        {R"("-9223372036854775808")", std::numeric_limits<std::int64_t>::min()},
        {"10.5", std::nullopt, true},
        {"0.5", std::nullopt, true},
        // Integral, but beyond 64 bits.
        {"9223372036854775808", std::nullopt, true},
        {"1e19", std::nullopt, true},
        {"-1e19", std::nullopt, true},
        {R"("9223372036854775808")", std::nullopt, true},
        {R"("-9223372036854775809")", std::nullopt, true},
        {R"(" 5")", std::nullopt, true},
        {R"("5 ")", std::nullopt, true},
        {R"("2.5")", std::nullopt, true},
        {R"("1e3")", std::nullopt, true},
        {R"("")", std::nullopt, true},
        {R"("+")", std::nullopt, true},
        {R"("+-5")", std::nullopt, true},
        {R"("٣")", std::nullopt, true}, // an Arabic-Indic digit is no ASCII digit
        {"true", std::nullopt, true},
        {"[5]", std::nullopt, true},
        {R"({"a": 5})", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // The same map serves both branches; `error` decides whether the value or the message is
        // compared.
        const Arguments arguments = argumentsWith(c.value);
        if (c.error)
            EXPECT_EQ(errorOf([&] { arguments.integer("k"); }), "`k` must be an integer.");
        else
            EXPECT_EQ(arguments.integer("k"), c.expected);
    }
    // Values JSON text cannot carry, handed over by a caller that built the map itself.
    for (const double odd : {std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(errorOf([&] { Arguments(json{{"limit", odd}}).integer("limit"); }), "`limit` must be an integer.");
    // Binary data is rejected with the same message as every other non-null kind.
    EXPECT_EQ(errorOf([&] { Arguments(json{{"k", json::binary({1})}}).integer("k"); }), "`k` must be an integer.");
}

TEST(ArgumentsTest, IntsReadEveryTextAsAnIntegerText)
{
    struct Case {
        const char *value;
        std::vector<std::int64_t> expected;
        bool error = false;
    };
    // Truth values, null and objects are skipped, at the top level and inside arrays. One element
    // that is no integer text fails the whole list, with a message of its own that differs from
    // integer()'s. Repeats such as the two 4s are kept in order.
    const std::vector<Case> cases = {
        {absent, {}},
        {"null", {}},
        {"true", {}},
        {"{}", {}},
        {"[]", {}},
        {R"([1, "2"])", {1, 2}},
        {"5", {5}},
        {R"("5")", {5}},
        {R"([true, 3, null])", {3}},
        {R"(["-4", "+4", 4, 4])", {-4, 4, 4, 4}},
        // 7.0 becomes the text "7.0", which is no integer text.
        {"[5.0]", {}, true},
        {"5.0", {}, true},
        {R"([""])", {}, true},
        {R"([1, "x", 2])", {}, true},
        {R"(["99999999999999999999"])", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        const Arguments arguments = argumentsWith(c.value);
        if (c.error)
            EXPECT_EQ(errorOf([&] { arguments.ints("k"); }), "`k` must contain integer ids.");
        else
            EXPECT_EQ(arguments.ints("k"), c.expected);
    }
}

// ---- numbers and truth values -----------------------------------------------------------------

TEST(ArgumentsTest, NumberTakesFiniteNumbersAndNumberTexts)
{
    struct Case {
        const char *value;
        std::optional<double> expected;
        bool error = false;
    };
    // Texts take a decimal comma as well as a point ("2,5" is 2.5) and a leading point. Thousands
    // separators, blanks at either end and units all fail. The largest unsigned integer arrives as
    // a JSON number and reads as the nearest double.
    const std::vector<Case> cases = {
        {absent, std::nullopt},
        {"null", std::nullopt},
        {"5", 5.0},
        {"-12.75", -12.75},
        {"18446744073709551615", 18446744073709551615.0},
        {R"("2,5")", 2.5},
        {R"("-2.5")", -2.5},
        {R"("1e3")", 1000.0},
        {R"(".5")", 0.5},
        {R"("1.234,56")", std::nullopt, true},
        {R"("abc")", std::nullopt, true},
        {R"("")", std::nullopt, true},
        {R"(" 5")", std::nullopt, true},
        {R"("\t5")", std::nullopt, true},
        {R"("5 ")", std::nullopt, true},
        {R"("12 EUR")", std::nullopt, true},
        // Words that strtod takes for numbers, and texts beyond the double range: no finite number.
        {R"("nan")", std::nullopt, true},
        {R"("NaN")", std::nullopt, true},
        {R"("inf")", std::nullopt, true},
        {R"("-Infinity")", std::nullopt, true},
        {R"("1e400")", std::nullopt, true},
        {"true", std::nullopt, true},
        {"[1]", std::nullopt, true},
        {"{}", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        const Arguments arguments = argumentsWith(c.value);
        if (c.error)
            EXPECT_EQ(errorOf([&] { arguments.number("k"); }), "`k` must be a number.");
        else
            EXPECT_EQ(arguments.number("k"), c.expected);
    }
    // Infinities and NaN can only come from a map built in code; they fail like the non-finite
    // texts.
    for (const double odd : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::nan("")})
        EXPECT_EQ(errorOf([&] { Arguments(json{{"min_amount", odd}}).number("min_amount"); }),
                  "`min_amount` must be a number.");
}

TEST(ArgumentsTest, BooleanTakesTruthValuesAndExactlyTheirTwoTexts)
{
    struct Case {
        const char *value;
        std::optional<bool> expected;
        bool error = false;
    };
    // Only the exact lowercase texts "true" and "false" stand in for truth values. Numbers,
    // including 1 and 0, are rejected rather than converted.
    const std::vector<Case> cases = {
        {absent, std::nullopt},
        {"null", std::nullopt},
        {"true", true},
        {"false", false},
        {R"("true")", true},
        {R"("false")", false},
        {R"("TRUE")", std::nullopt, true},
        {R"("True")", std::nullopt, true},
        {R"("yes")", std::nullopt, true},
        {R"("")", std::nullopt, true},
        {R"(" true")", std::nullopt, true},
        {"1", std::nullopt, true},
        {"0", std::nullopt, true},
        {"1.0", std::nullopt, true},
        {"[true]", std::nullopt, true},
        {"{}", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        const Arguments arguments = argumentsWith(c.value);
        if (c.error)
            EXPECT_EQ(errorOf([&] { arguments.boolean("k"); }), "`k` must be true or false.");
        else
            EXPECT_EQ(arguments.boolean("k"), c.expected);
    }
}

// ---- days -------------------------------------------------------------------------------------

TEST(ArgumentsTest, DayTakesDatesOfFourDigitYears)
{
    struct Case {
        const char *value;
        std::optional<std::string> expected; // the day's text
        bool error = false;
    };
    // Truth values, arrays, objects and the empty text read as no day, unlike most readers above.
    // A text must name a real calendar day in the years 1 to 9999, with no time part; single-digit
    // months and days are accepted and come out padded.
    const std::vector<Case> cases = {
        {absent, std::nullopt},
        {"null", std::nullopt},
        {R"("")", std::nullopt},
        {"true", std::nullopt},
        {R"(["2024-02-29"])", std::nullopt},
        {"{}", std::nullopt},
        {R"("2024-02-29")", "2024-02-29"},
        {R"("2024-1-5")", "2024-01-05"},
        {R"("0001-01-01")", "0001-01-01"},
        {R"("9999-12-31")", "9999-12-31"},
        {R"("2024-02-30")", std::nullopt, true},
        {R"("2023-02-29")", std::nullopt, true},
        {R"("2024-13-01")", std::nullopt, true},
        {R"("29.02.2024")", std::nullopt, true},
        {R"("2024-02-29T10:00:00Z")", std::nullopt, true},
        {R"("yesterday")", std::nullopt, true},
        // Outside the years 1 to 9999; the last one's seconds would not even fit 64 bits.
        {R"("0000-12-31")", std::nullopt, true},
        {R"("10000-01-01")", std::nullopt, true},
        {R"("292277026596-12-04")", std::nullopt, true},
        {R"("9999999999999-01-01")", std::nullopt, true},
        // An integer reaches the parser as its decimal text.
        {"20240229", std::nullopt, true},
        {"2024.5", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        const Arguments arguments = argumentsWith(c.value);
        if (c.error) {
            EXPECT_EQ(errorOf([&] { arguments.day("k"); }), "`k` must be a date in the form YYYY-MM-DD.");
        } else {
            const auto day = arguments.day("k");
            // description() renders the parsed day, so comparing the texts also checks the
            // padding, e.g. "2024-1-5" against "2024-01-05".
            EXPECT_EQ(day ? std::optional<std::string>(day->description()) : std::nullopt, c.expected);
        }
    }
}

// ---- transaction filter -----------------------------------------------------------------------

TEST(ArgumentsTest, TransactionFilterReadsEveryKeyAsGiven)
{
    // Each key comes in a form its reader converts: a mixed array to texts, a lone text to a
    // one-element list, an amount with a comma, a truth value as text. `from` after `to` and
    // `min_amount` above `max_amount` are kept as given, and the unknown key is ignored.
    const Arguments arguments(json::parse(R"({
        "accounts": ["Girokonto", 7],
        "categories": "Haushalt\\Lebensmittel",
        "exclude_categories": "Umbuchung",
        "from": "2024-01-01",
        "to": "2023-12-31",
        "min_amount": "-12,50",
        "max_amount": -20,
        "currency": "eur",
        "text": " Miete ",
        "counterparty": "Stadtwerke%",
        "counterparty_account": "DE02 1005",
        "booked": "false",
        "checked": true,
        "unknown": "ignored"
    })"));
    TransactionFilter expected;
    // The number 7 in `accounts` turns into the text "7", as strings() does.
    expected.accounts = {"Girokonto", "7"};
    expected.categories = {"Haushalt\\Lebensmittel"};
    expected.excludedCategories = {"Umbuchung"};
    expected.from = Day::fromString("2024-01-01");
    expected.to = Day::fromString("2023-12-31");
    expected.minAmount = -12.5;
    expected.maxAmount = -20.0;
    expected.currency = "eur";
    expected.text = " Miete ";
    expected.counterparty = "Stadtwerke%";
    expected.counterpartyAccount = "DE02 1005";
    expected.booked = false;
    // The JSON key `checked` lands in the field `checkmark`.
    expected.checkmark = true;
    EXPECT_EQ(arguments.transactionFilter(), expected);

    // A default Arguments, and a map holding only null, an empty text and an empty array, both
    // give a default filter.
    EXPECT_EQ(Arguments().transactionFilter(), TransactionFilter{});
    EXPECT_EQ(Arguments(json::parse(R"({"from": null, "text": "", "accounts": []})")).transactionFilter(),
              TransactionFilter{});
}

TEST(ArgumentsTest, TransactionFilterReportsTheFirstErrorInReadingOrder)
{
    struct Case {
        const char *arguments;
        const char *error;
    };
    // In each case the key read later comes first in the JSON text, so the message shows the
    // reading order rather than the text order. It shows from before booked, to before checked,
    // min_amount before max_amount, max_amount before checked, and booked before checked.
    const std::vector<Case> cases = {
        {R"({"booked": "yes", "from": "soon"})", "`from` must be a date in the form YYYY-MM-DD."},
        {R"({"checked": 1, "to": "2024-02-30"})", "`to` must be a date in the form YYYY-MM-DD."},
        {R"({"max_amount": "x", "min_amount": "nan"})", "`min_amount` must be a number."},
        {R"({"checked": "no", "max_amount": "inf"})", "`max_amount` must be a number."},
        {R"({"checked": "no", "booked": 0})", "`booked` must be true or false."},
        {R"({"checked": "no"})", "`checked` must be true or false."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Arguments arguments(json::parse(c.arguments));
        EXPECT_EQ(errorOf([&] { arguments.transactionFilter(); }), c.error);
    }
}

TEST(ArgumentsTest, AMapThatIsNoObjectReadsAsEmpty)
{
    // An array, a text, null and a number as the whole map: every reader answers as for a missing
    // key, and none throws.
    for (const json &map : {json::array({1, 2}), json("k"), json(nullptr), json(5)}) {
        const Arguments arguments(map);
        EXPECT_EQ(arguments.string("k"), std::nullopt);
        EXPECT_TRUE(arguments.strings("k").empty());
        EXPECT_EQ(arguments.integer("k"), std::nullopt);
        EXPECT_TRUE(arguments.ints("k").empty());
        EXPECT_EQ(arguments.number("k"), std::nullopt);
        EXPECT_EQ(arguments.boolean("k"), std::nullopt);
        EXPECT_EQ(arguments.day("k"), std::nullopt);
    }
}

// ---- enumerations -----------------------------------------------------------------------------

// An enumeration of its own, to show that any type with rawValue() and a list of cases works.
enum class Fruit { apple, blood_orange };
std::string_view rawValue(Fruit fruit) { return fruit == Fruit::apple ? "apple" : "blood_orange"; }
// choice and choices take their cases from such a list, and their error messages name the raw
// values in list order.
constexpr std::array<Fruit, 2> allFruits = {Fruit::apple, Fruit::blood_orange};

TEST(ArgumentsTest, ChoiceMatchesARawValueExactly)
{
    struct Case {
        const char *value;
        std::optional<TransactionOrder> expected;
        bool error = false;
    };
    // Matching is exact and case-sensitive, without trimming. The empty text and an array read as
    // no choice, while any other text or a number throws with the allowed raw values.
    const std::vector<Case> cases = {
        {absent, std::nullopt},
        {"null", std::nullopt},
        {R"("")", std::nullopt},
        {"[\"date_asc\"]", std::nullopt},
        {R"("date_desc")", TransactionOrder::dateDescending},
        {R"("date_asc")", TransactionOrder::dateAscending},
        {R"("amount_asc")", TransactionOrder::amountAscending},
        {R"("amount_desc")", TransactionOrder::amountDescending},
        {R"("Date_desc")", std::nullopt, true},
        {R"("date_desc ")", std::nullopt, true},
        {"1", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        const Arguments arguments = argumentsWith(c.value);
        if (c.error)
            EXPECT_EQ(errorOf([&] { arguments.choice("k", allTransactionOrders); }),
                      "`k` must be one of: date_desc, date_asc, amount_asc, amount_desc.");
        else
            EXPECT_EQ(arguments.choice("k", allTransactionOrders), c.expected);
    }
    // The local enum shows that choice needs only rawValue() and a list of cases.
    EXPECT_EQ(Arguments(json{{"fruit", "blood_orange"}}).choice("fruit", allFruits), Fruit::blood_orange);
}

TEST(ArgumentsTest, ChoicesMatchEveryTextInOrderKeepingRepeats)
{
    struct Case {
        const char *value;
        std::vector<Fruit> expected;
        bool error = false;
    };
    // A lone text counts as a one-element list, nulls inside an array are skipped, and repeats and
    // order are kept. A lone truth value gives nothing. An empty text, alone or in an array,
    // fails, and so does a number in the array.
    const std::vector<Case> cases = {
        {absent, {}},
        {"null", {}},
        {"[]", {}},
        {"true", {}},
        {R"("apple")", {Fruit::apple}},
        {R"(["blood_orange", "apple", "blood_orange"])", {Fruit::blood_orange, Fruit::apple, Fruit::blood_orange}},
        {R"(["apple", null, "apple"])", {Fruit::apple, Fruit::apple}},
        {R"(["apple", "Apple"])", {}, true},
        {R"("")", {}, true},
        {R"([""])", {}, true},
        {"[1]", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        const Arguments arguments = argumentsWith(c.value);
        if (c.error)
            EXPECT_EQ(errorOf([&] { arguments.choices("k", allFruits); }),
                      "`k` values must be among: apple, blood_orange.");
        else
            EXPECT_EQ(arguments.choices("k", allFruits), c.expected);
    }
}

} // namespace
} // namespace quillbrook::tools
