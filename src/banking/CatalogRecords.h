#pragma once

#include "database/Day.h"
#include "database/Money.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

// MoneyMoney's account kinds with their stored codes.
enum class AccountType : std::int64_t {
    other = 0,
    giro = 1,
    savings = 2,
    creditCard = 3,
    loan = 4,
    paypal = 5,
    cash = 6,
    portfolio = 7,
};

// "other", "giro", "savings", "credit_card", "loan", "paypal", "cash", "portfolio".
std::string_view accountTypeName(AccountType type);
// The type with that code, or no value for a code outside 0 to 7.
std::optional<AccountType> accountTypeFromCode(std::int64_t code);

struct AccountGroup {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string name;
    std::optional<std::int64_t> parentID;
    // Names from the top level down, joined by a single backslash.
    std::string path;
    std::int64_t sort = 0;

    bool operator==(const AccountGroup &) const = default;
};

struct CategoryGroup {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string name;
    std::optional<std::int64_t> parentID;
    std::string path;
    std::int64_t sort = 0;

    bool operator==(const CategoryGroup &) const = default;
};

struct Account {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string name;
    AccountType type = AccountType::other;
    std::string currency;
    std::optional<std::string> iban;
    std::optional<std::string> bic;
    std::optional<std::string> accountNumber;
    std::optional<std::string> bankCode;
    std::optional<std::string> bank;
    std::optional<std::string> owner;
    // As stored, also when it is 0 or names no group.
    std::int64_t groupID = 0;
    std::vector<Money> balance;
    std::vector<Money> pendingBalance;
    std::optional<Day> balanceDate;
    std::optional<std::chrono::sys_seconds> lastRefresh;
    std::optional<std::string> refreshError;
    std::optional<std::string> comment;
    std::map<std::string, std::string> attributes;
    bool showInReports = true;
    bool closed = false;
    std::int64_t sort = 0;

    bool operator==(const Account &) const = default;
};

struct Category {
    std::int64_t id = 0;
    std::optional<std::string> uuid;
    std::string name;
    // The group's path, a backslash and the name; the bare name without a listed group.
    std::string path;
    std::optional<std::int64_t> groupID;
    bool isDefault = false;
    std::optional<std::string> color;
    std::optional<std::string> rules;
    std::optional<std::string> rulesScope;
    std::optional<double> budget;
    std::int64_t sort = 0;

    bool operator==(const Category &) const = default;
};

// One node of the tree of account groups and accounts that the user ticks to share.
struct AccountNode {
    // "group:<rowid>" or "account:<rowid>", unique within the tree.
    std::string id;
    std::string name;
    std::optional<std::string> uuid;
    // Always empty for an account.
    std::vector<AccountNode> children;

    bool operator==(const AccountNode &) const = default;
};

} // namespace quillbrook
