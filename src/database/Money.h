#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quillbrook {

// The one rounding rule for amounts: eight decimal places below an absolute value of 10000000,
// two from there up, halves away from zero. Computed as round(value * scale) / scale. NaN stays
// NaN, infinities stay infinite, a finite amount stays finite, and a zero result is +0.
double roundedAmount(double value);

// An amount with the currency code as MoneyMoney stores it (neither checked nor changed).
struct Money {
    double amount = 0;
    std::string currency;

    Money() = default;
    // Rounds the amount with roundedAmount(); assigning `amount` afterwards stores it unchanged.
    Money(double amount, std::string currency);

    // Amounts compare as numbers (so +0 equals -0), currencies as texts.
    bool operator==(const Money &other) const { return amount == other.amount && currency == other.currency; }
};

// JSON form: {"amount": number, "currency": string}. Reading takes both as they are, unrounded,
// and throws nlohmann's exceptions for a missing key or a value of the wrong kind.
void to_json(nlohmann::json &json, const Money &money);
void from_json(const nlohmann::json &json, Money &money);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::Money> {
    std::size_t operator()(const quillbrook::Money &money) const noexcept;
};
