// Applying the user's sharing choice to a catalog.
#include "banking/Catalog.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quillbrook {

namespace {

// Id and parent of each account group in catalog order, for descendants().
std::vector<GroupLink> accountGroupLinks(const std::vector<AccountGroup> &groups)
{
    std::vector<GroupLink> links;
    links.reserve(groups.size());
    for (const auto &group : groups)
        links.push_back({group.id, group.parentID});
    return links;
}

// Builds the sharing tree by recursion from below(); knownGroups must hold every account group id
// before the first call, since it decides where an account hangs.
struct TreeBuilder {
    const Catalog &catalog;
    std::unordered_set<std::int64_t> knownGroups;
    // Groups being expanded on the current path; a hand-made catalog may hold a cycle.
    std::unordered_set<std::int64_t> expanding;

    // With no parent this returns the top level: groups without a parent and accounts whose group
    // id names no known group. Accounts come first in entries and the sort is stable, so at an
    // equal sort value accounts precede groups and each keeps catalog order.
    std::vector<AccountNode> below(std::optional<std::int64_t> parent)
    {
        struct Entry {
            std::int64_t sort;
            AccountNode node;
        };
        std::vector<Entry> entries;
        for (const auto &account : catalog.accounts) {
            const bool known = knownGroups.contains(account.groupID);
            // An account with group id 0 and no group 0 in the catalog lands at the top level.
            if (parent ? (known && account.groupID == *parent) : !known)
                entries.push_back({account.sort, {"account:" + std::to_string(account.id), account.name, account.uuid, {}}});
        }
        for (const auto &group : catalog.accountGroups) {
            // A group already being expanded on the current path is skipped, which ends a cycle of
            // parents instead of recursing forever.
            if (group.parentID != parent || !expanding.insert(group.id).second)
                continue;
            std::vector<AccountNode> children = below(group.id);
            expanding.erase(group.id);
            // A group with nothing below it is dropped, and a parent whose only children were such
            // groups then drops too.
            if (children.empty())
                continue;
            entries.push_back(
                {group.sort, {"group:" + std::to_string(group.id), group.name, group.uuid, std::move(children)}});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.sort < b.sort; });
        std::vector<AccountNode> nodes;
        nodes.reserve(entries.size());
        for (auto &entry : entries)
            nodes.push_back(std::move(entry.node));
        return nodes;
    }
};

} // namespace

std::vector<Account> Catalog::visibleAccounts(const AccountAccess &access) const
{
    // With every account shared, nothing is filtered.
    if (access.allAccounts)
        return accounts;
    const auto links = accountGroupLinks(accountGroups);
    std::unordered_set<std::int64_t> covered;
    for (const auto &group : accountGroups) {
        // A shared group covers its whole subtree; a group or account without a UUID can only be
        // shown through a shared ancestor group.
        if (group.uuid && access.shared.contains(*group.uuid)) {
            for (const std::int64_t id : descendants(group.id, links))
                covered.insert(id);
        }
    }
    std::vector<Account> visible;
    for (const auto &account : accounts) {
        if (covered.contains(account.groupID) || (account.uuid && access.shared.contains(*account.uuid)))
            visible.push_back(account);
    }
    return visible;
}

Catalog Catalog::restricted(const AccountAccess &access) const
{
    // Returns a copy, keeping isRestricted false.
    if (access.allAccounts)
        return *this;
    std::vector<Account> visible = visibleAccounts(access);
    if (visible.empty())
        throw AccountAccessError::nothingShared();

    std::unordered_map<std::int64_t, std::optional<std::int64_t>> parents;
    for (const auto &group : accountGroups)
        parents.emplace(group.id, group.parentID);
    std::unordered_set<std::int64_t> kept;
    for (const auto &account : visible) {
        std::optional<std::int64_t> id = account.groupID;
        // The walk climbs from the account's group through its parents and stops at a group
        // already kept, whose ancestors are then kept too; this also ends a cycle. For an account
        // in group 5 under 3 under 1, kept becomes {5, 3, 1}. A group id naming no group enters
        // kept but matches no group below.
        while (id && kept.insert(*id).second) {
            const auto found = parents.find(*id);
            id = found == parents.end() ? std::nullopt : found->second;
        }
    }

    std::vector<AccountGroup> groups;
    for (const auto &group : accountGroups) {
        if (kept.contains(group.id))
            groups.push_back(group);
    }
    // The constructor rebuilds the maps but takes neither flag, so both are set afterwards; all
    // category groups and categories stay.
    Catalog result(std::move(groups), std::move(visible), categoryGroups, categories, purposeColumn);
    result.isRestricted = true;
    result.hasTransactionIndex = hasTransactionIndex;
    return result;
}

std::optional<std::vector<std::int64_t>> Catalog::accountScope(const std::vector<std::string> &references) const
{
    // References are resolved against this catalog's accounts only, so on a restricted catalog an
    // unshared account cannot be named and throws ResolutionError.
    if (!references.empty())
        return resolveAccounts(references);
    // No value means no account condition at all, which only an unrestricted catalog may give.
    if (!isRestricted)
        return std::nullopt;
    std::vector<std::int64_t> ids;
    ids.reserve(accounts.size());
    for (const auto &account : accounts)
        ids.push_back(account.id);
    return ids;
}

// For ids {3, 17, -1} the text is "3,17,-1".
std::string sqlList(const std::vector<std::int64_t> &ids)
{
    std::string text;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (index > 0)
            text += ',';
        text += std::to_string(ids[index]);
    }
    return text;
}

std::vector<AccountNode> Catalog::accountTree() const
{
    // knownGroups is filled before below() is first called.
    TreeBuilder builder{*this, {}, {}};
    for (const auto &group : accountGroups)
        builder.knownGroups.insert(group.id);
    return builder.below(std::nullopt);
}

Catalog Catalog::madeUp(const std::string &root,
                        const std::vector<std::pair<std::string, std::vector<std::string>>> &groups)
{
    // The root has id 1 and sort 1; each named group takes the next id from 2 with its sort equal
    // to its id, and accounts are numbered from 1 across all groups. For groups ("A", {"x", "y"})
    // and ("B", {"z"}), A is 2 and B is 3, and x, y, z get ids 1, 2, 3.
    std::vector<AccountGroup> accountGroups{{1, root, root, std::nullopt, root, 1}};
    std::vector<Account> accounts;
    std::int64_t groupID = 1;
    for (const auto &[groupName, accountNames] : groups) {
        ++groupID;
        accountGroups.push_back({groupID, groupName, groupName, 1, groupName, groupID});
        for (const auto &accountName : accountNames) {
            Account account;
            account.id = static_cast<std::int64_t>(accounts.size()) + 1;
            account.uuid = accountName;
            account.name = accountName;
            account.type = AccountType::giro;
            account.currency = "EUR";
            account.groupID = groupID;
            account.showInReports = true;
            account.closed = false;
            account.sort = account.id;
            accounts.push_back(std::move(account));
        }
    }
    return Catalog(std::move(accountGroups), std::move(accounts), {}, {}, std::nullopt);
}

} // namespace quillbrook
