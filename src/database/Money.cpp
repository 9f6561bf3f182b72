#include "database/Money.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace quillbrook {

double roundedAmount(double value)
{
    const double scale = std::fabs(value) < 10000000.0 ? 100000000.0 : 100.0;
    const double scaled = value * scale;
    // Amounts near the top of the double range would overflow when scaled; they have no
    // fractional digits left to round.
    if (std::isinf(scaled) && std::isfinite(value))
        return value;
    // Adding +0 turns a rounded -0 (tiny negative noise) into 0, so no amount reads "-0".
    return std::round(scaled) / scale + 0.0;
}

Money::Money(double amount, std::string currency) : amount(roundedAmount(amount)), currency(std::move(currency)) {}

void to_json(nlohmann::json &json, const Money &money)
{
    json = nlohmann::json::object();
    json["amount"] = money.amount;
    json["currency"] = money.currency;
}

void from_json(const nlohmann::json &json, Money &money)
{
    money.amount = json.at("amount").get<double>();
    money.currency = json.at("currency").get<std::string>();
}

} // namespace quillbrook

std::size_t std::hash<quillbrook::Money>::operator()(const quillbrook::Money &money) const noexcept
{
    // +0 and -0 are equal amounts and must hash alike.
    const double amount = money.amount == 0 ? 0.0 : money.amount;
    const std::size_t first = std::hash<double>()(amount);
    return first ^ (std::hash<std::string>()(money.currency) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}
