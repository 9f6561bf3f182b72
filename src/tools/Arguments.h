#pragma once

#include "banking/TransactionFilter.h"
#include "database/Day.h"
#include "database/Error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::tools {

// The one error of the argument readers. Its text names the key in backticks, never the value.
class ArgumentError : public Error {
public:
    explicit ArgumentError(std::string description) : m_description(std::move(description)) {}

    std::string description() const override { return m_description; }

    bool operator==(const ArgumentError &other) const { return m_description == other.m_description; }

private:
    std::string m_description;
};

// The argument map of one tool call with its typed readers. The readers are lenient about the
// JSON kind an agent chose (a number where a text is wanted, a text where a number or truth value
// is wanted, one value where a list is wanted) and strict about content. An absent key and a
// JSON null both mean "not given"; defaults and clamps are the caller's business.
//
// JSON kinds as nlohmann delivers them: a number_unsigned above the signed 64-bit range counts as
// a floating-point number (its integer form cannot be taken); binary values count as raw data,
// which no reader takes.
class Arguments {
public:
    // The longest text searchText() takes, in characters.
    static constexpr std::size_t maxSearchTextCharacters = 1000;

    Arguments() = default;
    // Anything but a JSON object reads like an empty map.
    explicit Arguments(nlohmann::json map);
    // Reads `map` where it is, without a copy (a request's arguments may be megabytes); `map` must
    // outlive the readers.
    static Arguments over(const nlohmann::json &map);

    // A non-empty text as given, a number as its text ("7", "2.5", "3.0"); nothing for the empty
    // text and for every other kind. Never throws.
    std::optional<std::string> string(const std::string &key) const;
    // string() for a text that is searched for (it becomes a LIKE pattern, whose cost grows with
    // its length on every row). Throws "`key` must be at most 1000 characters long." for a
    // longer text (characters as UTF-8 code points).
    std::optional<std::string> searchText(const std::string &key) const;
    // One text or number as a one-element list (the empty text included); an array's texts and
    // numbers in order, other elements skipped; the empty list otherwise. Never throws.
    std::vector<std::string> strings(const std::string &key) const;
    // An integer; an integral floating-point number within 64 bits; a text of an optional sign and
    // ASCII digits within 64 bits. Throws "`key` must be an integer." otherwise.
    std::optional<std::int64_t> integer(const std::string &key) const;
    // Every text of strings() read as an integer text. Throws "`key` must contain integer ids." at
    // the first text that is none.
    std::vector<std::int64_t> ints(const std::string &key) const;
    // A finite number, or a text read as one in the C locale with "," taken as the decimal point.
    // Throws "`key` must be a number." otherwise (texts such as "nan" and "inf" included).
    std::optional<double> number(const std::string &key) const;
    // A truth value, or exactly the text "true" or "false". Throws "`key` must be true or false."
    // otherwise.
    std::optional<bool> boolean(const std::string &key) const;
    // The text of string() as a day from 0001-01-01 to 9999-12-31. Throws "`key` must be a date
    // in the form YYYY-MM-DD." for any other text.
    std::optional<Day> day(const std::string &key) const;
    // The filter of "accounts", "categories", "exclude_categories", "from", "to", "min_amount",
    // "max_amount", "currency", "text", "counterparty", "counterparty_account", "booked" and
    // "checked", read in this order; the first error is thrown.
    TransactionFilter transactionFilter() const;

    // One case of an enumeration: `cases` lists every case in declaration order, and
    // rawValue(Case) (found by argument-dependent lookup) gives each one's text. Nothing when
    // string() gives nothing; throws "`key` must be one of: a, b, c." for a text that is no raw
    // value (letter case counts).
    //     arguments.choice("sort", allTransactionOrders)
    template <typename Cases>
    std::optional<std::ranges::range_value_t<Cases>> choice(const std::string &key, const Cases &cases) const
    {
        const auto index = choiceIndex(key, rawValues(cases));
        if (!index)
            return std::nullopt;
        return *(std::ranges::begin(cases) + static_cast<std::ptrdiff_t>(*index));
    }

    // A list of cases from strings(), in order, repeats kept; empty when strings() is. Throws
    // "`key` values must be among: a, b, c." at the first text that is no raw value.
    template <typename Cases>
    std::vector<std::ranges::range_value_t<Cases>> choices(const std::string &key, const Cases &cases) const
    {
        std::vector<std::ranges::range_value_t<Cases>> result;
        for (const std::size_t index : choiceIndices(key, rawValues(cases)))
            result.push_back(*(std::ranges::begin(cases) + static_cast<std::ptrdiff_t>(index)));
        return result;
    }

private:
    template <typename Cases> static std::vector<std::string> rawValues(const Cases &cases)
    {
        std::vector<std::string> texts;
        for (const auto &value : cases)
            texts.emplace_back(rawValue(value));
        return texts;
    }
    std::optional<std::size_t> choiceIndex(const std::string &key, const std::vector<std::string> &rawValues) const;
    std::vector<std::size_t> choiceIndices(const std::string &key, const std::vector<std::string> &rawValues) const;

    // The value under the key; nullptr when the key is absent.
    const nlohmann::json *value(const std::string &key) const;

    // Owned, or borrowed through an aliasing pointer that owns nothing.
    std::shared_ptr<const nlohmann::json> m_map = std::make_shared<const nlohmann::json>(nlohmann::json::object());
};

// An optional single "+" or "-", then one or more ASCII digits and nothing else, within the
// signed 64-bit range; nothing otherwise. How every integer written as text is read.
std::optional<std::int64_t> parseInteger(std::string_view text);

} // namespace quillbrook::tools
