/*
 * Loads the catalog of account groups, accounts, category groups and categories from the database
 * and indexes it. Groups are read, then arranged into a pre-order tree with backslash-joined
 * paths. Their tree positions then order the accounts and categories. Category paths are built
 * from the category group paths, so those groups must be arranged before the categories are read.
 * Load also finds the numbered purpose column of transactions and whether transactions_idx0 covers
 * indexed searches. The row readers decode the netstring-encoded userdata and balance blobs, and
 * the constructor indexes accounts and categories by id.
 */
#include "banking/Catalog.h"

#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"
#include "formats/Netstring.h"
#include "platform/CLocaleNumber.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

namespace quillbrook {

namespace {

// Every catalog statement reads all of its rows.
constexpr std::int64_t noRowLimit = SQLiteConnection::noLimit;

const char *const accountGroupsSQL = "SELECT rowid, name, group_key, sort, userdata FROM account_groups";
const char *const accountsSQL =
    "SELECT a.rowid, a.name, a.type, a.currency, a.iban, a.bic, a.account, a.bankcode, b.name, a.owner,\n"
    "       a.group_key, a.sort, a.balances, a.pending_balances, a.balance_tsp, a.refresh_tsp, a.error, a.userdata,\n"
    "       a.refresh\n"
    "FROM accounts a LEFT JOIN banks b ON b.rowid = a.bank_key";
const char *const categoryGroupsSQL = "SELECT rowid, name, group_key, sort, userdata FROM category_groups";
const char *const categoriesSQL =
    "SELECT rowid, name, type, group_key, sort, color, rules, apply_to_account, userdata FROM categories";
const char *const transactionIndexSQL = "SELECT name FROM pragma_index_info('transactions_idx0')";

// Column names of transactions that are "a" followed by digits only: the first pattern needs "a"
// and a digit, and the second rejects any non-digit after the "a". For example, a12 matches and
// a1b does not.
const char *const purposeColumnSQL = "SELECT name FROM pragma_table_info('transactions') "
                                     "WHERE name GLOB 'a[0-9]*' AND name NOT GLOB 'a*[^0-9]*'";

// Whether transactions_idx0 holds the columns a search of indexed columns reads. Only a faster
// statement depends on it, so a failure to read it counts as no index.
bool hasCoveringTransactionIndex(SQLiteConnection &connection)
{
    // Each column named by the index is erased from this set. An index that does not exist yields
    // no rows and so counts as not covering.
    std::set<std::string> missing = {"local_account_key", "category_key", "splitted", "checkmark", "timestamp"};
    try {
        for (const auto &row : connection.query(transactionIndexSQL, {}, noRowLimit).rows) {
            if (const std::string *name = row.empty() ? nullptr : row.front().ifText())
                missing.erase(*name);
        }
    } catch (const SQLiteError &) {
        return false;
    }
    return missing.empty();
}

std::string requiredText(const SQLValue &value)
{
    // NULL and empty text both become the empty string.
    return value.nonEmptyText().value_or(std::string());
}

Netstring::Dictionary userdata(const SQLValue &value)
{
    const auto bytes = value.dataValue();
    // A missing blob gives an empty dictionary rather than an error.
    return bytes ? Netstring::dictionary(*bytes) : Netstring::Dictionary();
}

std::vector<Money> amounts(const SQLValue &value)
{
    const auto bytes = value.dataValue();
    return bytes ? Netstring::amounts(*bytes) : std::vector<Money>();
}

// The positive integer of a time column, else nothing (NULL, 0 and negative values).
std::optional<std::int64_t> positiveTime(const SQLValue &value)
{
    if (value.isNull())
        return std::nullopt;
    const std::int64_t seconds = value.intValue();
    return seconds > 0 ? std::optional(seconds) : std::nullopt;
}

template <typename Group>
Group readGroup(const std::vector<SQLValue> &row)
{
    // Columns follow the group statements: rowid, name, group_key, sort, userdata. A group_key of
    // 0 means top level.
    Group group;
    group.id = row[0].intValue();
    group.name = requiredText(row[1]);
    const std::int64_t parent = row[2].intValue();
    if (parent != 0)
        group.parentID = parent;
    group.sort = row[3].intValue();
    group.uuid = Netstring::uuid(userdata(row[4]), "uuid");
    return group;
}

// Tree pre-order with paths: siblings by sort, then id. Groups that cannot be reached from the
// top level (a missing parent, a cycle of parents) are left out together with everything below them.
template <typename Group>
std::vector<Group> tree(std::vector<Group> groups)
{
    std::vector<std::size_t> topLevel;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> buckets;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        if (groups[index].parentID)
            buckets[*groups[index].parentID].push_back(index);
        else
            topLevel.push_back(index);
    }
    // Orders siblings by sort, with id breaking ties, so the order is the same on every load.
    const auto bySortThenID = [&groups](std::size_t a, std::size_t b) {
        if (groups[a].sort != groups[b].sort)
            return groups[a].sort < groups[b].sort;
        return groups[a].id < groups[b].id;
    };
    for (auto &[parent, bucket] : buckets)
        std::sort(bucket.begin(), bucket.end(), bySortThenID);
    std::sort(topLevel.begin(), topLevel.end(), bySortThenID);

    // An explicit stack keeps deep trees off the call stack. Each bucket is taken out of the map
    // when it is visited, so the groups below an id are visited once even if two rows share it.
    std::vector<Group> result;
    result.reserve(groups.size());
    // Each entry holds a group index and its parent's path. The pointer refers into `groups`,
    // which is not resized during the walk, so it stays valid.
    std::vector<std::pair<std::size_t, const std::string *>> stack;
    // Pushed in reverse so the first sorted group is popped first.
    for (auto index = topLevel.rbegin(); index != topLevel.rend(); ++index)
        stack.emplace_back(*index, nullptr);
    while (!stack.empty()) {
        const auto [index, prefix] = stack.back();
        stack.pop_back();
        Group &group = groups[index];
        // A child named Savings under a group with path Banks gets the path Banks\Savings.
        group.path = prefix ? *prefix + "\\" + group.name : group.name;
        result.push_back(group);
        const auto children = buckets.find(group.id);
        if (children == buckets.end())
            continue;
        const std::vector<std::size_t> bucket = std::move(children->second);
        buckets.erase(children);
        // Children are pushed in reverse so they are visited in sorted order, each before the next
        // sibling of its parent.
        for (auto child = bucket.rbegin(); child != bucket.rend(); ++child)
            stack.emplace_back(*child, &group.path);
    }
    return result;
}

template <typename Group>
std::unordered_map<std::int64_t, std::int64_t> positions(const std::vector<Group> &groups)
{
    // Maps a group id to its index in the pre-order. With duplicate ids, emplace keeps the first.
    std::unordered_map<std::int64_t, std::int64_t> result;
    for (std::size_t index = 0; index < groups.size(); ++index)
        result.emplace(groups[index].id, static_cast<std::int64_t>(index));
    return result;
}

Account readAccount(const std::vector<SQLValue> &row)
{
    // Column indexes follow accountsSQL, with the bank name at 8 and the refresh flags at 18.
    Account account;
    account.id = row[0].intValue();
    account.name = requiredText(row[1]);
    // Codes outside the known range become other.
    account.type = accountTypeFromCode(row[2].intValue()).value_or(AccountType::other);
    account.currency = requiredText(row[3]);
    account.iban = row[4].nonEmptyText();
    account.bic = row[5].nonEmptyText();
    account.accountNumber = row[6].nonEmptyText();
    account.bankCode = row[7].nonEmptyText();
    account.bank = row[8].nonEmptyText();
    account.owner = row[9].nonEmptyText();
    account.groupID = row[10].intValue();
    account.sort = row[11].intValue();
    account.balance = amounts(row[12]);
    account.pendingBalance = amounts(row[13]);
    if (const auto seconds = positiveTime(row[14]))
        account.balanceDate = Day::fromTimestamp(*seconds);
    if (const auto seconds = positiveTime(row[15]))
        account.lastRefresh = std::chrono::sys_seconds(std::chrono::seconds(*seconds));
    account.refreshError = row[16].nonEmptyText();

    const auto data = userdata(row[17]);
    account.uuid = Netstring::uuid(data, "uuid");
    account.comment = Netstring::string(data, "comment");
    // The attributes are a dictionary nested in the userdata. Entries with empty values are
    // dropped.
    if (const auto found = data.find("attributes"); found != data.end()) {
        for (const auto &[key, value] : Netstring::dictionary(found->second)) {
            if (!value.empty())
                account.attributes.emplace(key, Netstring::utf8(value));
        }
    }
    // Shown unless the stored value is exactly "0", so a missing key also means shown.
    account.showInReports = Netstring::string(data, "showInReports") != std::optional<std::string>("0");
    // Bit 16 of the refresh column marks a closed account.
    account.closed = (row[18].intValue() & 16) != 0;
    return account;
}

Category readCategory(const std::vector<SQLValue> &row, const std::unordered_map<std::int64_t, std::string> &groupPaths)
{
    Category category;
    category.id = row[0].intValue();
    category.name = requiredText(row[1]);
    // Type 0 marks a default category.
    category.isDefault = row[2].intValue() == 0;
    const std::int64_t group = row[3].intValue();
    if (group != 0)
        category.groupID = group;
    category.sort = row[4].intValue();
    category.color = row[5].nonEmptyText();
    category.rules = row[6].nonEmptyText();
    category.rulesScope = row[7].nonEmptyText();
    const auto data = userdata(row[8]);
    category.uuid = Netstring::uuid(data, "uuid");
    // The budget is parsed as a C-locale number. An unparsable value or zero leaves no budget.
    if (const auto budget = Netstring::string(data, "budget")) {
        const auto number = platform::parseCLocaleDouble(*budget);
        if (number && *number != 0)
            category.budget = *number;
    }
    // A category without a group, or whose group was left out of the tree, keeps just its name as
    // its path.
    const auto path = category.groupID ? groupPaths.find(*category.groupID) : groupPaths.end();
    category.path = path != groupPaths.end() ? path->second + "\\" + category.name : category.name;
    return category;
}

} // namespace

std::string_view accountTypeName(AccountType type)
{
    switch (type) {
    case AccountType::other: return "other";
    case AccountType::giro: return "giro";
    case AccountType::savings: return "savings";
    case AccountType::creditCard: return "credit_card";
    case AccountType::loan: return "loan";
    case AccountType::paypal: return "paypal";
    case AccountType::cash: return "cash";
    case AccountType::portfolio: return "portfolio";
    }
    // Reached only for a value outside the enumerators.
    return "other";
}

std::optional<AccountType> accountTypeFromCode(std::int64_t code)
{
    // Valid codes are cast directly, so the enum's values are taken as the stored codes.
    if (code < 0 || code > 7)
        return std::nullopt;
    return static_cast<AccountType>(code);
}

Catalog::Catalog(std::vector<AccountGroup> accountGroups, std::vector<Account> accounts,
                 std::vector<CategoryGroup> categoryGroups, std::vector<Category> categories,
                 std::optional<std::string> purposeColumn)
    : accountGroups(std::move(accountGroups)), accounts(std::move(accounts)),
      categoryGroups(std::move(categoryGroups)), categories(std::move(categories)),
      purposeColumn(std::move(purposeColumn))
{
    // Built from the member vectors after the move, not from the moved-from parameters.
    for (const auto &account : this->accounts)
        accountsByID.emplace(account.id, account);
    for (const auto &category : this->categories)
        categoriesByID.emplace(category.id, category);
}

Catalog Catalog::load(SQLiteConnection &connection)
{
    std::vector<AccountGroup> accountGroups;
    for (const auto &row : connection.query(accountGroupsSQL, {}, noRowLimit).rows)
        accountGroups.push_back(readGroup<AccountGroup>(row));
    accountGroups = tree(std::move(accountGroups));

    std::vector<Account> accounts;
    for (const auto &row : connection.query(accountsSQL, {}, noRowLimit).rows)
        accounts.push_back(readAccount(row));
    {
        const auto position = positions(accountGroups);
        // Accounts are ordered by their group's tree position, then by sort, then by id. Accounts
        // whose group is not in the tree go last.
        const auto key = [&position](const Account &account) {
            const auto found = position.find(account.groupID);
            const std::int64_t group =
                found == position.end() ? std::numeric_limits<std::int64_t>::max() : found->second;
            return std::tuple(group, account.sort, account.id);
        };
        std::sort(accounts.begin(), accounts.end(),
                  [&key](const Account &a, const Account &b) { return key(a) < key(b); });
    }

    std::vector<CategoryGroup> categoryGroups;
    for (const auto &row : connection.query(categoryGroupsSQL, {}, noRowLimit).rows)
        categoryGroups.push_back(readGroup<CategoryGroup>(row));
    categoryGroups = tree(std::move(categoryGroups));

    std::vector<Category> categories;
    {
        std::unordered_map<std::int64_t, std::string> groupPaths;
        for (const auto &group : categoryGroups)
            groupPaths.emplace(group.id, group.path);
        for (const auto &row : connection.query(categoriesSQL, {}, noRowLimit).rows)
            categories.push_back(readCategory(row, groupPaths));
        const auto position = positions(categoryGroups);
        // Categories without a group, or with a group not in the tree, sort first with -1.
        const auto key = [&position](const Category &category) {
            std::int64_t group = -1;
            if (category.groupID) {
                if (const auto found = position.find(*category.groupID); found != position.end())
                    group = found->second;
            }
            return std::tuple(group, category.sort, category.id);
        };
        std::sort(categories.begin(), categories.end(),
                  [&key](const Category &a, const Category &b) { return key(a) < key(b); });
    }

    std::optional<std::string> purposeColumn;
    const QueryResult purpose = connection.query(purposeColumnSQL, {}, noRowLimit);
    // Takes the first matching column, if there is one.
    if (!purpose.rows.empty() && !purpose.rows.front().empty())
        purposeColumn = purpose.rows.front().front().nonEmptyText();

    Catalog catalog(std::move(accountGroups), std::move(accounts), std::move(categoryGroups), std::move(categories),
                    std::move(purposeColumn));
    // Set after construction. A failure to read the index only means the faster statement is not
    // used.
    catalog.hasTransactionIndex = hasCoveringTransactionIndex(connection);
    return catalog;
}

} // namespace quillbrook
