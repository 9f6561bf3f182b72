/*
 * Builds the account and category listings from a Catalog and writes them as JSON records. The
 * AccountList constructor indexes account groups by id, walks every balance amount of every
 * account up its group's parent chain to sum it per currency, then copies groups and accounts in
 * catalog order, with the detail-only fields copied only when `details` is set. CategoryList
 * copies groups and categories the same way and turns a rule scope into words through
 * describeScope(). The recordJson overloads map each field to its reply key, with setIfPresent and
 * setIfTrue handling the optional fields and the flags, and the list overloads put the two arrays
 * side by side.
 */
#include "tools/CatalogLists.h"

#include "tools/Arguments.h"
#include "tools/RecordJson.h"

#include <limits>
#include <string_view>
#include <unordered_map>

namespace quillbrook::tools {

// ---- accounts ---------------------------------------------------------------------------------

AccountList::AccountList(const Catalog &catalog, bool details)
{
    // Maps a group id to its group so that the parent walk and the path lookup below each take one
    // hash lookup. The pointers point into catalog.accountGroups, so the catalog must not change
    // while this constructor runs; for a duplicate id, emplace keeps the first group.
    std::unordered_map<std::int64_t, const AccountGroup *> index;
    for (const AccountGroup &group : catalog.accountGroups)
        index.emplace(group.id, &group);

    // Running sums per group and currency, rounded only when handed out below.
    std::unordered_map<std::int64_t, std::map<std::string, double>> totals;
    for (const Account &account : catalog.accounts) {
        for (const Money &amount : account.balance) {
            // The walk starts at the account's own group. For example, 100 EUR in group 3, whose
            // parent is group 1 and which is a root, adds 100 to totals[3]["EUR"] and then 100 to
            // totals[1]["EUR"].
            std::int64_t groupID = account.groupID;
            totals[groupID][amount.currency] += amount.amount;
            // The catalog's group tree has no cycles; the bound only keeps a damaged one finite.
            for (std::size_t step = 0; step < index.size(); ++step) {
                const auto found = index.find(groupID);
                // The walk stops at a group the catalog lacks or at a root without parentID. An
                // account in an unknown group still adds a total under that id, but no group entry
                // ever reads it.
                if (found == index.end() || !found->second->parentID)
                    break;
                groupID = *found->second->parentID;
                totals[groupID][amount.currency] += amount.amount;
            }
        }
    }

    for (const AccountGroup &group : catalog.accountGroups) {
        Group entry;
        entry.id = group.id;
        if (details)
            entry.uuid = group.uuid;
        entry.name = group.name;
        entry.path = group.path;
        // std::map hands the currencies out in ascending order, which gives Group::balance its
        // ordering. A group with no account below it has no totals entry and keeps an empty
        // balance.
        if (const auto found = totals.find(group.id); found != totals.end())
            for (const auto &[currency, sum] : found->second)
                entry.balance.emplace_back(sum, currency);
        groups.push_back(std::move(entry));
    }

    for (const Account &account : catalog.accounts) {
        Entry entry;
        entry.id = account.id;
        entry.name = account.name;
        entry.type = accountTypeName(account.type);
        // An account whose group id is not in the index keeps the empty group path.
        if (const auto found = index.find(account.groupID); found != index.end())
            entry.group = found->second->path;
        entry.currency = account.currency;
        entry.balance = account.balance;
        if (!account.pendingBalance.empty())
            entry.pendingBalance = account.pendingBalance;
        entry.iban = account.iban;
        if (details) {
            entry.accountNumber = account.accountNumber;
            entry.uuid = account.uuid;
            entry.bic = account.bic;
            entry.bankCode = account.bankCode;
            entry.bank = account.bank;
            entry.owner = account.owner;
            entry.balanceDate = account.balanceDate;
            entry.lastRefresh = account.lastRefresh;
            entry.refreshError = account.refreshError;
        } else if (!account.iban) {
            entry.accountNumber = account.accountNumber;
        }
        entry.comment = account.comment;
        if (!account.attributes.empty())
            entry.attributes = account.attributes;
        // The catalog stores the positive flag, while the reply states the exclusion, so the value
        // is inverted here.
        entry.excludedFromReports = !account.showInReports;
        entry.closed = account.closed;
        accounts.push_back(std::move(entry));
    }
}

nlohmann::json recordJson(const AccountList::Group &group)
{
    nlohmann::json json = nlohmann::json::object();
    json["id"] = group.id;
    setIfPresent(json, "uuid", group.uuid);
    json["name"] = group.name;
    json["path"] = group.path;
    json["balance"] = recordJson(group.balance);
    return json;
}

nlohmann::json recordJson(const AccountList::Entry &entry)
{
    nlohmann::json json = nlohmann::json::object();
    json["id"] = entry.id;
    json["name"] = entry.name;
    json["type"] = entry.type;
    json["group"] = entry.group;
    json["currency"] = entry.currency;
    json["balance"] = recordJson(entry.balance);
    setIfPresent(json, "pending_balance", entry.pendingBalance);
    setIfPresent(json, "iban", entry.iban);
    setIfPresent(json, "account_number", entry.accountNumber);
    setIfPresent(json, "uuid", entry.uuid);
    setIfPresent(json, "bic", entry.bic);
    setIfPresent(json, "bank_code", entry.bankCode);
    setIfPresent(json, "bank", entry.bank);
    setIfPresent(json, "owner", entry.owner);
    setIfPresent(json, "balance_date", entry.balanceDate);
    setIfPresent(json, "last_refresh", entry.lastRefresh);
    setIfPresent(json, "refresh_error", entry.refreshError);
    setIfPresent(json, "comment", entry.comment);
    setIfPresent(json, "attributes", entry.attributes);
    setIfTrue(json, "excluded_from_reports", entry.excludedFromReports);
    setIfTrue(json, "closed", entry.closed);
    return json;
}

nlohmann::json recordJson(const AccountList &list)
{
    return nlohmann::json{{"groups", recordJson(list.groups)}, {"accounts", recordJson(list.accounts)}};
}

// ---- categories -------------------------------------------------------------------------------

CategoryList::CategoryList(const Catalog &catalog, bool details)
{
    for (const CategoryGroup &group : catalog.categoryGroups)
        groups.push_back(Group{group.id, group.path});

    for (const Category &category : catalog.categories) {
        Entry entry;
        entry.id = category.id;
        entry.path = category.path;
        entry.uncategorized = category.isDefault;
        if (details) {
            entry.uuid = category.uuid;
            entry.budget = category.budget;
            entry.rules = category.rules;
            if (category.rulesScope)
                entry.rulesScope = describeScope(*category.rulesScope, catalog);
        }
        categories.push_back(std::move(entry));
    }
}

// Example: "A12" parses to 12 and gives "account: " plus that account's name, or "account: #12"
// when the catalog has no such account. "X5" parses as well but falls through to the end and comes
// back unchanged.
std::string CategoryList::describeScope(const std::string &scope, const Catalog &catalog)
{
    // A first byte of "A" or "G" followed only by ASCII is a first character of one byte, so
    // bytes serve as characters here.
    if (scope.size() < 2)
        return scope;
    // parseInteger accepts only an optional sign and digits, so "A12x" or "A 12" comes back
    // unchanged, while "G-3" yields -3 and, if no group has that id, "account group: #-3".
    const auto number = parseInteger(std::string_view(scope).substr(1));
    if (!number)
        return scope;
    if (scope.front() == 'A') {
        if (const Account *account = catalog.account(*number))
            return "account: " + account->name;
        return "account: #" + std::to_string(*number);
    }
    if (scope.front() == 'G') {
        // Groups are found by a linear scan over catalog.accountGroups, whereas accounts are
        // looked up through catalog.account().
        for (const AccountGroup &group : catalog.accountGroups)
            if (group.id == *number)
                return "account group: " + group.path;
        return "account group: #" + std::to_string(*number);
    }
    return scope;
}

nlohmann::json recordJson(const CategoryList::Group &group)
{
    return nlohmann::json{{"id", group.id}, {"path", group.path}};
}

nlohmann::json recordJson(const CategoryList::Entry &entry)
{
    nlohmann::json json = nlohmann::json::object();
    json["id"] = entry.id;
    json["path"] = entry.path;
    setIfTrue(json, "uncategorized", entry.uncategorized);
    setIfPresent(json, "uuid", entry.uuid);
    setIfPresent(json, "budget", entry.budget);
    setIfPresent(json, "rules", entry.rules);
    setIfPresent(json, "rules_scope", entry.rulesScope);
    return json;
}

nlohmann::json recordJson(const CategoryList &list)
{
    return nlohmann::json{{"groups", recordJson(list.groups)}, {"categories", recordJson(list.categories)}};
}

} // namespace quillbrook::tools
