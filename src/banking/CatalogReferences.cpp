// Turning account and category references into ids.
#include "banking/Catalog.h"
#include "banking/ResolutionError.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace quillbrook {

namespace {

// Tab and the Unicode space separators. Line breaks are not trimmed.
bool isHorizontalSpace(UChar32 c)
{
    // The check is per code point, so the no-break space and the other wide spaces count along
    // with the plain space, while line feed and carriage return are control characters and stay.
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Works on code points through ICU so a multi-byte space is removed whole; only the ends are cut,
// so " Giro  Konto\t" becomes "Giro  Konto" with the inner blanks kept.
std::string trimmed(const std::string &text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    int32_t start = 0;
    int32_t end = unicode.length();
    while (start < end && isHorizontalSpace(unicode.char32At(start)))
        start = unicode.moveIndex32(start, 1);
    // Steps back one code point at a time and stops at the first non-space from the right; text
    // made only of spaces already has start equal to end here, so the result is empty.
    while (end > start) {
        const int32_t previous = unicode.moveIndex32(end, -1);
        if (!isHorizontalSpace(unicode.char32At(previous)))
            break;
        end = previous;
    }
    std::string result;
    unicode.tempSubStringBetween(start, end).toUTF8String(result);
    return result;
}

// The root locale gives the same lower case whatever the user's locale is, so a reference resolves
// the same way on every machine.
std::string lowercased(const std::string &text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

// Only the plain ASCII space is removed; tabs and no-break spaces inside the text stay. "de12
// 3456" becomes "de123456".
std::string withoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

// The three normal forms of one reference.
struct Forms {
    // Compared with the decimal id, and the text that a ResolutionError reports.
    std::string trimmed;
    // The form compared with UUIDs, names, paths and "group:<id>" references.
    std::string lower;
    // Compared only with the IBAN, which is stored in the same blank-free lower-case form.
    std::string compact;

    // The members are set in declaration order: lower reads trimmed and compact reads lower, so
    // reordering the fields would read them before they are set. The qualified call is needed
    // because the member named trimmed hides the function here.
    explicit Forms(const std::string &reference)
        : trimmed(quillbrook::trimmed(reference)), lower(lowercased(trimmed)), compact(withoutBlanks(lower))
    {
    }
};

// Strips the groups to id and parent, the form descendants() walks.
template <typename Group>
std::vector<GroupLink> linksOf(const std::vector<Group> &groups)
{
    std::vector<GroupLink> links;
    links.reserve(groups.size());
    for (const auto &group : groups)
        links.push_back({group.id, group.parentID});
    return links;
}

// Every comparison uses the lower-cased reference, so "GROUP:12" matches group 12, and "
// Giro\Privat " matches a group whose path lower-cases to "giro\privat".
template <typename Group>
bool groupMatches(const Group &group, const std::string &lowerName, const std::string &lowerPath, const Forms &forms)
{
    return "group:" + std::to_string(group.id) == forms.lower || (group.uuid && *group.uuid == forms.lower) ||
           lowerName == forms.lower || lowerPath == forms.lower;
}

// Lower-cased names and paths of groups, computed once per resolution.
template <typename Group>
struct LowerGroup {
    // Points into the catalog's group vector, so a LowerGroup is valid only while that vector is
    // unchanged; it lives only within one resolve call.
    const Group *group;
    std::string name;
    std::string path;
};

// Lower-cases each group once per call instead of once per reference and group.
template <typename Group>
std::vector<LowerGroup<Group>> lowerGroups(const std::vector<Group> &groups)
{
    std::vector<LowerGroup<Group>> result;
    result.reserve(groups.size());
    for (const auto &group : groups)
        result.push_back({&group, lowercased(group.name), lowercased(group.path)});
    return result;
}

// The ids of the members (accounts or categories) in and below every matching group.
template <typename Group, typename Member, typename GroupOf>
void addGroupMembers(std::vector<std::int64_t> &ids, const std::vector<LowerGroup<Group>> &groups,
                     const std::vector<GroupLink> &links, const std::vector<Member> &members, const Forms &forms,
                     GroupOf groupOf)
{
    // Every matching group adds its members, so a name that two groups share adds the members of
    // both; repeats are removed later by the caller's set.
    for (const auto &entry : groups) {
        if (!groupMatches(*entry.group, entry.name, entry.path, forms))
            continue;
        // The list starts with the group itself, so members placed directly in it count as well.
        const auto below = Catalog::descendants(entry.group->id, links);
        const std::unordered_set<std::int64_t> covered(below.begin(), below.end());
        for (const auto &member : members) {
            // A member whose group is empty never matches by group.
            const std::optional<std::int64_t> group = groupOf(member);
            if (group && covered.contains(*group))
                ids.push_back(member.id);
        }
    }
}

} // namespace

// The pointer refers into the map and stays valid only as long as this catalog is neither changed
// nor destroyed.
const Account *Catalog::account(std::int64_t id) const
{
    const auto found = accountsByID.find(id);
    return found == accountsByID.end() ? nullptr : &found->second;
}

const Category *Catalog::category(std::int64_t id) const
{
    const auto found = categoriesByID.find(id);
    return found == categoriesByID.end() ? nullptr : &found->second;
}

// Depth-first walk with its own stack; each popped id scans all links. For links 2→1, 3→2, 4→1 and
// id 1 the result is [1, 2, 4, 3]. An id with no children, or one absent from the links, gives
// just [id].
std::vector<std::int64_t> Catalog::descendants(std::int64_t id, const std::vector<GroupLink> &links)
{
    std::vector<std::int64_t> result{id};
    std::vector<std::int64_t> stack{id};
    // Hand-made catalogs may hold a cycle of parents; each id is taken once.
    std::unordered_set<std::int64_t> taken{id};
    while (!stack.empty()) {
        const std::int64_t parent = stack.back();
        stack.pop_back();
        for (const auto &link : links) {
            // The insert succeeds only the first time an id is reached, so for parents 1→2→1 the
            // walk stops when it meets 1 again.
            if (link.parent == parent && taken.insert(link.id).second) {
                result.push_back(link.id);
                stack.push_back(link.id);
            }
        }
    }
    return result;
}

// No references give an empty list rather than every account; accountScope treats that case on its
// own.
std::vector<std::int64_t> Catalog::resolveAccounts(const std::vector<std::string> &references) const
{
    if (references.empty())
        return {};
    // Kept at the same index as the account it was made from.
    struct LowerAccount {
        std::string name;
        std::optional<std::string> iban;
        std::optional<std::string> accountNumber;
    };
    std::vector<LowerAccount> lowerAccounts;
    lowerAccounts.reserve(accounts.size());
    for (const auto &account : accounts) {
        // The IBAN is lower-cased and freed of blanks, so "DE12 3456" and "de123456" both match
        // it; the account number keeps its blanks.
        lowerAccounts.push_back({lowercased(account.name),
                                 account.iban ? std::optional(withoutBlanks(lowercased(*account.iban))) : std::nullopt,
                                 account.accountNumber ? std::optional(lowercased(*account.accountNumber))
                                                       : std::nullopt});
    }
    const auto groups = lowerGroups(accountGroups);
    const auto links = linksOf(accountGroups);

    std::set<std::int64_t> result;
    for (const auto &reference : references) {
        const Forms forms(reference);
        std::vector<std::int64_t> ids;
        for (std::size_t index = 0; index < accounts.size(); ++index) {
            const Account &account = accounts[index];
            const LowerAccount &lower = lowerAccounts[index];
            // The id is compared as exact decimal text, so "007" or "+7" does not match id 7.
            if (std::to_string(account.id) == forms.trimmed || (account.uuid && *account.uuid == forms.lower) ||
                lower.name == forms.lower || (lower.iban && *lower.iban == forms.compact) ||
                (lower.accountNumber && *lower.accountNumber == forms.lower))
                ids.push_back(account.id);
        }
        // An account always has a group id, wrapped here to fit the shape that categories need.
        addGroupMembers(ids, groups, links, accounts, forms,
                        [](const Account &account) { return std::optional(account.groupID); });
        // Thrown on the first reference that matches nothing; ids found for earlier references are
        // dropped.
        if (ids.empty())
            throw ResolutionError("account", forms.trimmed);
        // The set removes ids found by several references or rules and keeps them ascending.
        result.insert(ids.begin(), ids.end());
    }
    return {result.begin(), result.end()};
}

std::vector<std::int64_t> Catalog::resolveCategories(const std::vector<std::string> &references) const
{
    if (references.empty())
        return {};
    struct LowerCategory {
        std::string name;
        std::string path;
    };
    std::vector<LowerCategory> lowerCategories;
    lowerCategories.reserve(categories.size());
    for (const auto &category : categories)
        lowerCategories.push_back({lowercased(category.name), lowercased(category.path)});
    const auto groups = lowerGroups(categoryGroups);
    const auto links = linksOf(categoryGroups);

    std::set<std::int64_t> result;
    for (const auto &reference : references) {
        const Forms forms(reference);
        std::vector<std::int64_t> ids;
        for (std::size_t index = 0; index < categories.size(); ++index) {
            const Category &category = categories[index];
            const LowerCategory &lower = lowerCategories[index];
            // A reference that trims to nothing, such as "   ", matches every category marked as
            // the default.
            if (std::to_string(category.id) == forms.trimmed || (category.uuid && *category.uuid == forms.lower) ||
                lower.path == forms.lower || lower.name == forms.lower ||
                (forms.trimmed.empty() && category.isDefault))
                ids.push_back(category.id);
        }
        // A category without a group is never reached through a group reference.
        addGroupMembers(ids, groups, links, categories, forms,
                        [](const Category &category) { return category.groupID; });
        if (ids.empty())
            throw ResolutionError("category", forms.trimmed);
        result.insert(ids.begin(), ids.end());
    }
    return {result.begin(), result.end()};
}

} // namespace quillbrook
