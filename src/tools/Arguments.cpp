/*
 * Reads the arguments of a tool call out of a JSON object into typed values, converting between
 * numbers and strings and throwing an ArgumentError that names the key when a present value cannot
 * be read as asked. Arguments holds the object through a shared pointer, owned when built from a
 * value and merely pointing when made by over(). Each reader looks its key up with value(), sorts
 * the result with kindOf, and converts by kind, so an absent key and a null both mean "not given".
 */
#include "tools/Arguments.h"

#include "platform/CLocaleNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillbrook::tools {

namespace {

// The kinds the readers tell apart.
enum class Kind { absent, null, boolean, integer, floating, string, data, array, object };

// An unsigned value above the signed 64-bit maximum counts as floating, so integerOf never sees
// one that would wrap; 2^63, for instance, goes to integralValue and is refused there.
Kind kindOf(const nlohmann::json *value)
{
    if (!value)
        return Kind::absent;
    switch (value->type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return Kind::null;
    case nlohmann::json::value_t::boolean:
        return Kind::boolean;
    case nlohmann::json::value_t::number_integer:
        return Kind::integer;
    case nlohmann::json::value_t::number_unsigned:
        return value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? Kind::integer
                   : Kind::floating;
    case nlohmann::json::value_t::number_float:
        return Kind::floating;
    case nlohmann::json::value_t::string:
        return Kind::string;
    case nlohmann::json::value_t::binary:
        return Kind::data;
    case nlohmann::json::value_t::array:
        return Kind::array;
    case nlohmann::json::value_t::object:
        return Kind::object;
    }
    return Kind::null;
}

// Call only for Kind::integer.
std::int64_t integerOf(const nlohmann::json &value)
{
    // kindOf has already checked that the unsigned value fits the signed range, so the cast keeps
    // it unchanged.
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return value.get<std::int64_t>();
}

// Call only for Kind::floating (an unsigned beyond the signed range included).
double floatingOf(const nlohmann::json &value) { return value.get<double>(); }

// The shortest text that reads back as the same double, integral values with ".0", large and
// small magnitudes in exponent form ("1e+16", "1e-05"). JSON cannot carry the non-finite ones;
// should one arrive, it is named as a number's description names it.
std::string numberText(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return nlohmann::json(value).dump();
}

// The text of a number or string value; nothing for any other kind.
std::optional<std::string> textOf(const nlohmann::json &value)
{
    switch (kindOf(&value)) {
    case Kind::integer:
        return std::to_string(integerOf(value));
    case Kind::floating:
        return numberText(floatingOf(value));
    case Kind::string:
        return value.get<std::string>();
    default:
        return std::nullopt;
    }
}

// The integer of an integral double within the signed 64-bit range; nothing otherwise.
std::optional<std::int64_t> integralValue(double value)
{
    // A fraction fails the comparison: 2.5 rounds to 3, which differs, so nothing; 3.0 gives 3.
    // Infinity survives the comparison but fails the range check below.
    const double rounded = std::round(value); // halves away from zero
    if (std::isnan(value) || rounded != value)
        return std::nullopt;
    // -2^63 is exact as a double; 2^63 is the first value beyond the range.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string joined(const std::vector<std::string> &texts)
{
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            result += ", ";
        result += texts[i];
    }
    return result;
}

// The tail starts with the closing backtick, so the key ends up quoted, as in "`from` must be …".
ArgumentError errorFor(const std::string &key, const char *tail) { return ArgumentError("`" + key + tail); }

} // namespace

// Takes an optional sign followed by digits only, with no blanks; "", "+" and "12a" give nothing.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate negatively: the negative range is one larger than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Checks before multiplying that value * 10 - digit stays at or above the minimum.
        // "-9223372036854775808" reaches the minimum exactly and is kept; "9223372036854775808"
        // reaches it too and is refused below, as negating it would overflow.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

Arguments::Arguments(nlohmann::json map)
{
    if (map.is_object())
        m_map = std::make_shared<const nlohmann::json>(std::move(map));
}

// The shared pointer aliases map with an empty owner: nothing is copied or freed, so map must
// outlive the Arguments and any copy of it.
Arguments Arguments::over(const nlohmann::json &map)
{
    Arguments arguments;
    if (map.is_object())
        arguments.m_map = std::shared_ptr<const nlohmann::json>(std::shared_ptr<const nlohmann::json>(), &map);
    return arguments;
}

const nlohmann::json *Arguments::value(const std::string &key) const
{
    const auto found = m_map->find(key);
    return found == m_map->end() ? nullptr : &*found;
}

// An empty string counts as not given, and numbers come back as their text, so 42 gives "42" and
// 2.0 gives "2.0".
std::optional<std::string> Arguments::string(const std::string &key) const
{
    const nlohmann::json *found = value(key);
    if (!found)
        return std::nullopt;
    auto text = textOf(*found);
    if (text && text->empty())
        return std::nullopt;
    return text;
}

// A single number or string becomes a one-element list; array elements of any other kind
// (booleans, nulls, objects) are skipped without an error.
std::vector<std::string> Arguments::strings(const std::string &key) const
{
    const nlohmann::json *found = value(key);
    std::vector<std::string> texts;
    if (!found)
        return texts;
    if (found->is_array()) {
        for (const auto &element : *found)
            if (auto text = textOf(element))
                texts.push_back(std::move(*text));
    } else if (auto text = textOf(*found)) {
        texts.push_back(std::move(*text));
    }
    return texts;
}

// A double is taken only when it is integral (3.0 gives 3, 3.5 throws), and a string only when
// parseInteger reads it all ("12" gives 12). Booleans, arrays and objects fall to the default case
// and throw.
std::optional<std::int64_t> Arguments::integer(const std::string &key) const
{
    const nlohmann::json *found = value(key);
    std::optional<std::int64_t> result;
    switch (kindOf(found)) {
    case Kind::absent:
    case Kind::null:
        return std::nullopt;
    case Kind::integer:
        return integerOf(*found);
    case Kind::floating:
        result = integralValue(floatingOf(*found));
        break;
    case Kind::string:
        result = parseInteger(found->get_ref<const std::string &>());
        break;
    default:
        break;
    }
    if (!result)
        throw errorFor(key, "` must be an integer.");
    return result;
}

// Elements go through their text, so [1, 2.0] throws: 2.0 becomes "2.0", which parseInteger
// refuses.
std::vector<std::int64_t> Arguments::ints(const std::string &key) const
{
    std::vector<std::int64_t> result;
    for (const std::string &text : strings(key)) {
        const auto parsed = parseInteger(text);
        if (!parsed)
            throw errorFor(key, "` must contain integer ids.");
        result.push_back(*parsed);
    }
    return result;
}

// Integers above 2^53 may lose precision in the conversion to double.
std::optional<double> Arguments::number(const std::string &key) const
{
    const nlohmann::json *found = value(key);
    std::optional<double> result;
    switch (kindOf(found)) {
    case Kind::absent:
    case Kind::null:
        return std::nullopt;
    case Kind::integer:
        result = static_cast<double>(integerOf(*found));
        break;
    case Kind::floating:
        result = floatingOf(*found);
        break;
    case Kind::string: {
        std::string text = found->get<std::string>();
        // A decimal comma is accepted, so "12,50" reads as 12.5. "1,234.5" turns into "1.234.5",
        // which is refused.
        std::replace(text.begin(), text.end(), ',', '.');
        // Refuses blanks in front, leftovers, and words and overflows that are no finite number.
        result = platform::parseCLocaleDouble(text);
        break;
    }
    default:
        break;
    }
    // An amount of "nan" would match nothing and "inf" everything: neither is a number here.
    if (!result || !std::isfinite(*result))
        throw errorFor(key, "` must be a number.");
    return result;
}

// Only the exact lowercase strings "true" and "false" count; "True" or "1" throws, just as a
// number does.
std::optional<bool> Arguments::boolean(const std::string &key) const
{
    const nlohmann::json *found = value(key);
    switch (kindOf(found)) {
    case Kind::absent:
    case Kind::null:
        return std::nullopt;
    case Kind::boolean:
        return found->get<bool>();
    case Kind::string: {
        const auto &text = found->get_ref<const std::string &>();
        if (text == "true")
            return true;
        if (text == "false")
            return false;
        break;
    }
    default:
        break;
    }
    throw errorFor(key, "` must be true or false.");
}

// An empty or missing string gives nothing; a text that is no valid date, or one outside years 1
// to 9999, throws.
std::optional<Day> Arguments::day(const std::string &key) const
{
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    // Four-digit years only: day ranges become Unix seconds (day * 86400), and far-off years
    // would carry a search out of any sensible range or past the 64-bit limit.
    static const Day first = *Day::fromString("0001-01-01");
    static const Day last = *Day::fromString("9999-12-31");
    const auto parsed = Day::fromString(*text);
    if (!parsed || *parsed < first || *parsed > last)
        throw errorFor(key, "` must be a date in the form YYYY-MM-DD.");
    return parsed;
}

// The check counts characters, not bytes: "é" takes two bytes but counts once.
std::optional<std::string> Arguments::searchText(const std::string &key) const
{
    std::optional<std::string> text = string(key);
    if (!text)
        return text;
    // Each byte but a UTF-8 continuation byte starts a character.
    const auto characters = static_cast<std::size_t>(
        std::count_if(text->begin(), text->end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters > maxSearchTextCharacters)
        throw errorFor(key, ("` must be at most " + std::to_string(maxSearchTextCharacters) + " characters long.").c_str());
    return text;
}

// The keys are read in this order, so when several are bad, the first in this order is the one
// whose error is thrown.
TransactionFilter Arguments::transactionFilter() const
{
    TransactionFilter filter;
    filter.accounts = strings("accounts");
    filter.categories = strings("categories");
    filter.excludedCategories = strings("exclude_categories");
    filter.from = day("from");
    filter.to = day("to");
    filter.minAmount = number("min_amount");
    filter.maxAmount = number("max_amount");
    filter.currency = string("currency");
    filter.text = searchText("text");
    filter.counterparty = searchText("counterparty");
    filter.counterpartyAccount = string("counterparty_account");
    filter.booked = boolean("booked");
    filter.checkmark = boolean("checked");
    return filter;
}

// The match is exact and case-sensitive, and the result is an index into rawValues; should a value
// repeat there, its first position is returned.
std::optional<std::size_t> Arguments::choiceIndex(const std::string &key,
                                                  const std::vector<std::string> &rawValues) const
{
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    const auto found = std::find(rawValues.begin(), rawValues.end(), *text);
    if (found == rawValues.end())
        throw ArgumentError("`" + key + "` must be one of: " + joined(rawValues) + ".");
    return static_cast<std::size_t>(found - rawValues.begin());
}

// The indices keep the order of the input, repeats included; the first value not among rawValues
// throws, and it takes the indices already found with it.
std::vector<std::size_t> Arguments::choiceIndices(const std::string &key,
                                                  const std::vector<std::string> &rawValues) const
{
    std::vector<std::size_t> indices;
    for (const std::string &text : strings(key)) {
        const auto found = std::find(rawValues.begin(), rawValues.end(), text);
        if (found == rawValues.end())
            throw ArgumentError("`" + key + "` values must be among: " + joined(rawValues) + ".");
        indices.push_back(static_cast<std::size_t>(found - rawValues.begin()));
    }
    return indices;
}

} // namespace quillbrook::tools
