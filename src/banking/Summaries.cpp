/*
 * Summarizes transactions by turning each SummaryDimension into an SQL grouping expression from
 * one table. summarize runs a single grouped query over the SQLFilter's transactions, selecting
 * the dimension keys, the currency, the positive and negative sums and the count. It then turns
 * each row's keys into labels through the catalog and merges rows whose NFC-normalized labels and
 * currency coincide. Finally it orders the merged groups, builds per-currency totals over all of
 * them and only then cuts the rows to the limit.
 */
#include "banking/Summaries.h"

#include "banking/Catalog.h"
#include "banking/TransactionFilter.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace quillbrook {

namespace {

// One table row per dimension: `raw` is the name used in summary keys and in summaryDimension(),
// `key` the SQL expression grouped on, and `time` marks the calendar dimensions.
struct DimensionEntry {
    SummaryDimension dimension;
    std::string_view raw;
    std::string_view key;
    bool time;
};

// Looked up by a linear scan. The quarter expression maps month 11 to (11 + 2) / 3 = 4, giving
// "-Q4", and month 1 to 3 / 3 = 1.
constexpr DimensionEntry kDimensions[] = {
    {SummaryDimension::category, "category", "t.category_key", false},
    {SummaryDimension::month, "month", "strftime('%Y-%m', t.timestamp, 'unixepoch')", true},
    {SummaryDimension::quarter, "quarter",
     "strftime('%Y', t.timestamp, 'unixepoch') || '-Q' || ((CAST(strftime('%m', t.timestamp, 'unixepoch') AS "
     "INTEGER) + 2) / 3)",
     true},
    {SummaryDimension::year, "year", "strftime('%Y', t.timestamp, 'unixepoch')", true},
    {SummaryDimension::week, "week", "strftime('%G-W%V', t.timestamp, 'unixepoch')", true},
    {SummaryDimension::day, "day", "date(t.timestamp, 'unixepoch')", true},
    {SummaryDimension::account, "account", "t.local_account_key", false},
    {SummaryDimension::counterparty, "counterparty", "t.name", false},
};

// Only a value outside the table, such as an integer cast to the enum, reaches the throw.
const DimensionEntry &entry(SummaryDimension dimension)
{
    for (const auto &candidate : kDimensions)
        if (candidate.dimension == dimension)
            return candidate;
    throw std::invalid_argument("no such summary dimension");
}

// Null or integer values become "", so a group whose name or currency is missing gets an empty
// label.
std::string textOrEmpty(const SQLValue &value)
{
    const std::string *text = value.ifText();
    return text ? *text : std::string();
}

// Labels and currencies compare as Unicode texts: canonically equivalent spellings (a composed
// "ü" and "u" with a combining diaeresis) are the same text, and the order is that of the code
// points of the NFC form. UTF-8 bytes of NFC texts give exactly that order.
std::string canonical(const std::string &text)
{
    // Pure ASCII is already in NFC, so it skips ICU entirely.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU has no NFC normalizer");
    // ICU takes 32-bit lengths; any bytes past that limit are not normalized.
    const auto length =
        static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    const icu::UnicodeString normalized =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length)), status);
    // If normalization fails, the original bytes are used as the key.
    if (U_FAILURE(status))
        return text;
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

// A merged group: the row handed out and the canonical labels and currency it is keyed and
// ordered by.
struct Group {
    SummaryRow row;
    std::vector<std::string> order;
};

// The canonical texts as one map key; each piece carries its length, so no two lists share a key.
std::string groupKey(const std::vector<std::string> &pieces)
{
    std::string key;
    for (const auto &piece : pieces) {
        key += std::to_string(piece.size());
        key += ':';
        key += piece;
    }
    return key;
}

// An id missing from the catalog shows as "#" plus the id. Calendar and counterparty keys are
// shown as the SQL text itself.
std::string label(SummaryDimension dimension, const SQLValue &value, const Catalog &catalog,
                  std::optional<int> categoryLevel)
{
    switch (dimension) {
    case SummaryDimension::category: {
        const std::int64_t id = value.intValue();
        if (const Category *category = catalog.category(id))
            return categoryPathAtLevel(category->path, categoryLevel);
        return "#" + std::to_string(id);
    }
    case SummaryDimension::account: {
        const std::int64_t id = value.intValue();
        if (const Account *account = catalog.account(id))
            return account->name;
        return "#" + std::to_string(id);
    }
    default:
        return textOrEmpty(value);
    }
}

} // namespace

std::string_view rawValue(SummaryDimension dimension) { return entry(dimension).raw; }

std::optional<SummaryDimension> summaryDimension(std::string_view text)
{
    for (const auto &candidate : kDimensions)
        if (candidate.raw == text)
            return candidate.dimension;
    return std::nullopt;
}

bool isTimeDimension(SummaryDimension dimension) { return entry(dimension).time; }

std::string_view sqlKey(SummaryDimension dimension) { return entry(dimension).key; }

// Tracing "A\B\C" at level 2: piece 0 finds "\" at 1 and piece 1 finds it at 3, giving "A\B". At
// level 3 the search from 4 fails, so the whole path is returned.
std::string categoryPathAtLevel(const std::string &path, std::optional<int> level)
{
    if (!level || *level <= 0)
        return path;
    std::size_t end = 0;
    for (int piece = 0; piece < *level; ++piece) {
        end = path.find('\\', piece == 0 ? 0 : end + 1);
        if (end == std::string::npos)
            return path;
    }
    return path.substr(0, end);
}

// ---- the operation ----------------------------------------------------------------------------

Summary MoneyMoneyDatabase::summarize(const TransactionFilter &filter, const std::vector<SummaryDimension> &groupBy,
                                      std::optional<int> categoryLevel, int limit, DataState *state)
{
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    const SQLFilter sql(filter, catalog);

    // The same text is used in both SELECT and GROUP BY, so a row holds the width labels, then the
    // currency at index width, then income, expense and count.
    std::string keys;
    for (const SummaryDimension dimension : groupBy) {
        keys += sqlKey(dimension);
        keys += ", ";
    }
    keys += "t.currency";
    const QueryResult result = connection->query("SELECT " + keys +
                                                     ",\n"
                                                     "       sum(CASE WHEN t.amount > 0 THEN t.amount ELSE 0 END),\n"
                                                     "       sum(CASE WHEN t.amount < 0 THEN t.amount ELSE 0 END),\n"
                                                     "       count(*)\n"
                                                     "FROM " +
                                                     sql.from + " WHERE " + sql.conditions + "\nGROUP BY " + keys,
                                                 sql.arguments);

    // Groups whose labels became equal (categories cut to a level, accounts of the same name)
    // are merged, in the order of their first appearance.
    const std::size_t width = groupBy.size();
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> positions;
    std::vector<std::string> pieces;
    for (const auto &row : result.rows) {
        // Each row needs width key columns plus currency, income, expense and count.
        if (row.size() < width + 4)
            throw std::invalid_argument("a summary row needs " + std::to_string(width + 4) + " columns");
        std::vector<std::string> labels;
        labels.reserve(width);
        pieces.clear();
        for (std::size_t index = 0; index < width; ++index) {
            labels.push_back(label(groupBy[index], row[index], catalog, categoryLevel));
            pieces.push_back(canonical(labels.back()));
        }
        std::string currency = textOrEmpty(row[width]);
        pieces.push_back(canonical(currency));

        // A new key takes the next index. The first row with that key supplies the labels and
        // currency spelling that are shown.
        auto [position, inserted] = positions.try_emplace(groupKey(pieces), groups.size());
        if (inserted) {
            Group group;
            group.row.keys.reserve(width);
            for (std::size_t index = 0; index < width; ++index)
                group.row.keys.emplace_back(std::string(rawValue(groupBy[index])), std::move(labels[index]));
            group.row.currency = std::move(currency);
            group.order = pieces;
            groups.push_back(std::move(group));
        }
        SummaryRow &merged = groups[position->second].row;
        // Rounding after every addition keeps merged sums matching the per-addition rounding
        // described for SummaryRow.
        merged.income = roundedAmount(row[width + 1].doubleValue() + merged.income);
        merged.expense = roundedAmount(row[width + 2].doubleValue() + merged.expense);
        merged.count += row[width + 3].intValue();
    }

    // Labels of a leading calendar dimension are zero-padded, so comparing their canonical texts
    // orders them chronologically. Otherwise the largest absolute net comes first, and the stable
    // sort keeps ties in first-appearance order.
    if (!groupBy.empty() && isTimeDimension(groupBy.front())) {
        std::stable_sort(groups.begin(), groups.end(),
                         [](const Group &a, const Group &b) { return a.order < b.order; });
    } else {
        std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) {
            return std::fabs(a.row.net()) > std::fabs(b.row.net());
        });
    }

    Summary summary;
    for (const SummaryDimension dimension : groupBy)
        summary.groupBy.emplace_back(rawValue(dimension));
    summary.totalRows = static_cast<std::int64_t>(groups.size());

    // Totals are keyed by the canonical currency, which is the last piece of `order`, so the
    // std::map yields them in canonical currency order. The displayed currency is taken from the
    // first group seen.
    std::map<std::string, SummaryRow> totals;
    for (const Group &group : groups) {
        const auto [position, inserted] = totals.try_emplace(group.order.back());
        SummaryRow &total = position->second;
        if (inserted)
            total.currency = group.row.currency;
        total.income = roundedAmount(total.income + group.row.income);
        total.expense = roundedAmount(total.expense + group.row.expense);
        total.count += group.row.count;
    }
    for (auto &[currency, total] : totals)
        summary.totals.push_back(std::move(total));

    // A negative limit keeps no rows, while totalRows and totals still cover every group.
    const std::size_t kept = std::min(groups.size(), static_cast<std::size_t>(std::max(limit, 0)));
    summary.rows.reserve(kept);
    for (std::size_t index = 0; index < kept; ++index)
        summary.rows.push_back(std::move(groups[index].row));
    return summary;
}

} // namespace quillbrook
