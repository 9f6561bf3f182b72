#pragma once

#include "banking/CatalogRecords.h"
#include "database/AccountAccess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillbrook {

class SQLiteConnection;

// One group's place in its tree, for descendants().
struct GroupLink {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent;
};

// MoneyMoney's account groups, accounts, category groups and categories as read
// from one snapshot. Every list keeps catalog order: groups in tree pre-order,
// accounts and categories by the position of their group, then sort, then id.
struct Catalog {
    std::vector<AccountGroup> accountGroups;
    std::vector<Account> accounts;
    std::vector<CategoryGroup> categoryGroups;
    std::vector<Category> categories;
    // The transactions column holding the purpose text ("a" and digits), if any.
    std::optional<std::string> purposeColumn;
    // True only for a catalog cut down to the shared accounts.
    bool isRestricted = false;
    // MoneyMoney's index transactions_idx0 exists and holds local_account_key, category_key,
    // splitted, checkmark and timestamp: a filter of those columns alone can be answered from it.
    bool hasTransactionIndex = false;
    std::unordered_map<std::int64_t, Account> accountsByID;
    std::unordered_map<std::int64_t, Category> categoriesByID;

    Catalog() = default;
    // Keeps the lists as given (no sorting, no paths); for a repeated id the maps hold the first entry.
    Catalog(std::vector<AccountGroup> accountGroups, std::vector<Account> accounts,
            std::vector<CategoryGroup> categoryGroups, std::vector<Category> categories,
            std::optional<std::string> purposeColumn);

    // Reads the catalog over an open connection; an SQLiteError of any statement is thrown unchanged.
    static Catalog load(SQLiteConnection &connection);

    // The catalog of the app's demo and window shots: a root group holding the named groups,
    // each with its giro accounts in euros; every group and account has its name as its UUID.
    static Catalog madeUp(const std::string &root,
                          const std::vector<std::pair<std::string, std::vector<std::string>>> &groups);

    // Lookups by id; null when the id is not in the catalog.
    const Account *account(std::int64_t id) const;
    const Category *category(std::int64_t id) const;

    // References by id, UUID, name (any letter case), IBAN (blanks ignored), account number,
    // "group:<id>", group name or group path. Ascending distinct ids; the first reference that
    // matches nothing throws ResolutionError and the rest are not looked at.
    std::vector<std::int64_t> resolveAccounts(const std::vector<std::string> &references) const;
    // Likewise for categories; by id, UUID, path, name, group; an empty reference is the default category.
    std::vector<std::int64_t> resolveCategories(const std::vector<std::string> &references) const;
    // The id and the ids of every entry below it at any depth.
    static std::vector<std::int64_t> descendants(std::int64_t id, const std::vector<GroupLink> &links);

    // The accounts a sharing choice makes visible, in catalog order.
    std::vector<Account> visibleAccounts(const AccountAccess &access) const;
    // Only what the choice shows (the visible accounts with their groups and ancestors; all
    // categories). Unchanged when all accounts are shared. Throws AccountAccessError::nothingShared.
    Catalog restricted(const AccountAccess &access) const;
    // The account limit of a query: resolved references, else every account of a restricted
    // catalog, else no value (no account condition at all). Throws ResolutionError.
    std::optional<std::vector<std::int64_t>> accountScope(const std::vector<std::string> &references) const;
    // The top level of the sharing tree; groups without any account below them are left out.
    std::vector<AccountNode> accountTree() const;
};

// Ids as SQL list text: decimal, joined by "," without blanks; empty for no ids.
// The only way ids go into SQL text, between the parentheses of an IN list.
std::string sqlList(const std::vector<std::int64_t> &ids);

} // namespace quillbrook
