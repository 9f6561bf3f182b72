#pragma once

#include "banking/BalanceHistory.h"
#include "banking/Payments.h"
#include "banking/Securities.h"
#include "banking/Statements.h"
#include "banking/Summaries.h"
#include "banking/Transactions.h"
#include "database/DatabaseStatus.h"
#include "database/Day.h"
#include "database/Money.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// How the tool layer writes records into replies.
//
// Every record that goes into a reply has one overload of recordJson() in namespace quillbrook
// that builds its JSON object directly with snake-case keys ("accountId" is written
// "account_id"), in the field order of the record, leaving out absent optionals and writing
// flags that are only ever true (pending, checked, closed ...) as true or not at all. Days are
// "YYYY-MM-DD", points in time are date-times in the local time zone (JsonDates.h), amounts are
// numbers, ids and counts integers. Keys of free-form maps (account attributes) are written as
// stored. No overload checks numbers: the reply encoding refuses a non-finite one anywhere in the
// finished tree (ReplyEncoding.h).
//
// The core's records have no to_json() of their own: this is the one way they become JSON.
//
// Adding a record: declare its overload below under "records", next to its kin, and define it in
// RecordJson.cpp with setIfPresent() and setIfTrue(); a list of records is recordJson(vector).
// A payload record (the top-level object of one tool's reply) gets its overload beside its
// definition instead (Payloads.h, CatalogLists.h, QueryResultPayload.h).
namespace quillbrook::tools {

// ---- values -----------------------------------------------------------------------------------
// Declared before the templates below, which find them by ordinary lookup; so are the core's
// records, whose namespace is not this one. Records of this namespace declared later (payload
// records) are found by argument-dependent lookup.

template <typename T>
    requires std::is_arithmetic_v<T>
nlohmann::json recordJson(T value)
{
    return value;
}
inline nlohmann::json recordJson(const std::string &text) { return text; }
nlohmann::json recordJson(Day day);
nlohmann::json recordJson(std::chrono::sys_seconds instant);
nlohmann::json recordJson(std::chrono::system_clock::time_point instant);
nlohmann::json recordJson(const Money &money);
// A free-form text map: keys as stored, never converted.
nlohmann::json recordJson(const std::map<std::string, std::string> &map);

// ---- records ----------------------------------------------------------------------------------

nlohmann::json recordJson(const DatabaseStatus &status);

nlohmann::json recordJson(const Transaction &transaction);
nlohmann::json recordJson(const TransactionDetails &details);
nlohmann::json recordJson(const TransactionPage &page);

nlohmann::json recordJson(const Security &security);

nlohmann::json recordJson(const BalancePoint &point);
nlohmann::json recordJson(const BalanceSeries &series);

// A row writes one key per dimension (its raw value) holding the label, then "currency",
// "income", "expense", "net" and "count"; a total row has no dimension keys.
nlohmann::json recordJson(const SummaryRow &row);
nlohmann::json recordJson(const Summary &summary);

nlohmann::json recordJson(const Statement &statement);
nlohmann::json recordJson(const StatementPage &page);
nlohmann::json recordJson(const StatementText::Page &page);
nlohmann::json recordJson(const StatementText &text);

nlohmann::json recordJson(const Payment::Schedule &schedule);
nlohmann::json recordJson(const Payment::Item &item);
nlohmann::json recordJson(const Payment &payment);
nlohmann::json recordJson(const PaymentPage &page);

template <typename T> nlohmann::json recordJson(const std::vector<T> &items)
{
    nlohmann::json array = nlohmann::json::array();
    for (const T &item : items)
        array.push_back(recordJson(item));
    return array;
}

// Writes the value under the key when it is present; leaves the key out otherwise.
template <typename T> void setIfPresent(nlohmann::json &object, const char *key, const std::optional<T> &value)
{
    if (value)
        object[key] = recordJson(*value);
}

// Writes true under the key when the flag is set; leaves the key out otherwise (never false).
inline void setIfTrue(nlohmann::json &object, const char *key, bool flag)
{
    if (flag)
        object[key] = true;
}

} // namespace quillbrook::tools
