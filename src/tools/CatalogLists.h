#pragma once

#include "banking/Catalog.h"
#include "database/Day.h"
#include "database/Money.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The payloads of "list_accounts" and "list_categories": the catalog as the agent may see it
// (the dispatcher passes the catalog already restricted to the shared accounts), briefly or with
// details.
namespace quillbrook::tools {

struct AccountList {
    struct Group {
        std::int64_t id = 0;
        std::optional<std::string> uuid; // only with details
        std::string name;
        std::string path;
        // Per-currency totals of every account below the group, currencies in ascending order.
        std::vector<Money> balance;

        bool operator==(const Group &) const = default;
    };

    struct Entry {
        std::int64_t id = 0;
        std::string name;
        // accountTypeName() of the type.
        std::string type;
        // Path of the account's group; "" when the catalog has no such group.
        std::string group;
        std::string currency;
        std::vector<Money> balance;
        // Absent when the account has no pending balance.
        std::optional<std::vector<Money>> pendingBalance;
        std::optional<std::string> iban;
        // With details as stored; without details only for an account without IBAN.
        std::optional<std::string> accountNumber;
        // The rest up to refreshError only with details.
        std::optional<std::string> uuid;
        std::optional<std::string> bic;
        std::optional<std::string> bankCode;
        std::optional<std::string> bank;
        std::optional<std::string> owner;
        std::optional<Day> balanceDate;
        std::optional<std::chrono::sys_seconds> lastRefresh;
        std::optional<std::string> refreshError;
        std::optional<std::string> comment;
        // Absent when the account has none; keys are the user's own.
        std::optional<std::map<std::string, std::string>> attributes;
        // Written only when true.
        bool excludedFromReports = false;
        bool closed = false;

        bool operator==(const Entry &) const = default;
    };

    std::vector<Group> groups;
    std::vector<Entry> accounts;

    AccountList() = default;
    // Groups and accounts in catalog order. Group totals add the balances (not the pending ones)
    // of the catalog's accounts to their group and each group above it, unrounded, and round
    // each total once with roundedAmount().
    AccountList(const Catalog &catalog, bool details);
};

struct CategoryList {
    struct Group {
        std::int64_t id = 0;
        std::string path;

        bool operator==(const Group &) const = default;
    };

    struct Entry {
        std::int64_t id = 0;
        std::string path;
        // Written only when true: the default category.
        bool uncategorized = false;
        // The rest only with details.
        std::optional<std::string> uuid;
        std::optional<double> budget;
        std::optional<std::string> rules;
        // describeScope() of the category's rule scope, when it has one.
        std::optional<std::string> rulesScope;

        bool operator==(const Entry &) const = default;
    };

    std::vector<Group> groups;
    std::vector<Entry> categories;

    CategoryList() = default;
    CategoryList(const Catalog &catalog, bool details);

    // A rule scope in words: "A<id>" is "account: " and the account's name, "G<id>" is
    // "account group: " and the group's path, each with "#<id>" for an id the catalog lacks. Any
    // other text comes back unchanged.
    static std::string describeScope(const std::string &scope, const Catalog &catalog);
};

nlohmann::json recordJson(const AccountList::Group &group);
nlohmann::json recordJson(const AccountList::Entry &entry);
nlohmann::json recordJson(const AccountList &list);
nlohmann::json recordJson(const CategoryList::Group &group);
nlohmann::json recordJson(const CategoryList::Entry &entry);
nlohmann::json recordJson(const CategoryList &list);

} // namespace quillbrook::tools
