/*
 * Builds dated balance series for accounts. balanceHistory picks the wanted accounts from the
 * catalog, clamps the range to today and to period starts, counts the samples and refuses an
 * oversized history before any sample day is made. It then fills one series per account and
 * balance currency: from recorded portfolio values for portfolio accounts, else by taking booked
 * transactions back out of the current balance. The interval helpers convert intervals to and from
 * their raw strings and find period starts. Saturating arithmetic turns an absurd range into
 * kInt64Max, so the size check refuses it instead of overflowing.
 */
#include "banking/BalanceHistory.h"

#include "banking/Catalog.h"
#include "database/Money.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"


#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace quillbrook {

namespace {

// Every overflow in the helpers below yields this value, and sampleCount passes it through
// unchanged, so an oversized count stays oversized.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// One row of the table that rawValue and balanceInterval search linearly, in opposite directions.
struct IntervalEntry {
    BalanceInterval interval;
    std::string_view raw;
};

constexpr IntervalEntry kIntervals[] = {
    {BalanceInterval::day, "day"},         {BalanceInterval::week, "week"}, {BalanceInterval::month, "month"},
    {BalanceInterval::quarter, "quarter"}, {BalanceInterval::year, "year"},
};

// The first day after the period beginning on `start`, which is expected to be a period start
// itself; for example, a month from 2024-03-01 gives 2024-04-01.
Day nextPeriodStart(BalanceInterval interval, Day start)
{
    switch (interval) {
    case BalanceInterval::day:
        return start.addingDays(1);
    case BalanceInterval::week:
        return start.addingDays(7);
    case BalanceInterval::month:
        return start.addingMonths(1);
    case BalanceInterval::quarter:
        return start.addingMonths(3);
    case BalanceInterval::year:
        return start.addingMonths(12);
    }
    throw std::invalid_argument("no such balance interval");
}

// Overflow in either direction gives kInt64Max, so a count that cannot be held is treated as too
// large.
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    return __builtin_sub_overflow(a, b, &result) ? kInt64Max : result;
}

std::int64_t saturatingProduct(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    return __builtin_mul_overflow(a, b, &result) ? kInt64Max : result;
}

// Months since year 0, so that two days can be compared by month; for example, 2024-03 gives
// 2024*12 + 2 = 24290.
std::int64_t monthIndex(Day day)
{
    const std::int64_t year = day.year();
    std::int64_t months = 0;
    if (__builtin_mul_overflow(year, 12, &months))
        return year < 0 ? std::numeric_limits<std::int64_t>::min() : kInt64Max;
    return months + (day.month() - 1);
}

// The number of periods from the one that starts on `start` up to the one holding `end`
// (end not before start), counted without making the samples; saturates for absurd ranges.
std::int64_t sampleCount(BalanceInterval interval, Day start, Day end)
{
    std::int64_t steps = 0;
    switch (interval) {
    case BalanceInterval::day:
        steps = saturatingDifference(end.number, start.number);
        break;
    case BalanceInterval::week:
        steps = saturatingDifference(end.number, start.number) / 7;
        break;
    case BalanceInterval::month:
        steps = saturatingDifference(monthIndex(end), monthIndex(start));
        break;
    case BalanceInterval::quarter:
        steps = saturatingDifference(monthIndex(end), monthIndex(start)) / 3;
        break;
    case BalanceInterval::year:
        steps = saturatingDifference(end.year(), start.year());
        break;
    }
    // The +1 counts the starting period; for example, months from 2024-01-01 to 2024-03-15 give 2
    // steps and 3 samples. A saturated count is returned as is, so the addition cannot overflow.
    return steps == kInt64Max ? kInt64Max : steps + 1;
}

// The last day of every period from the one starting on `start` on, the last one cut at `end`.
std::vector<Day> sampleDays(BalanceInterval interval, Day start, Day end)
{
    std::vector<Day> samples;
    for (Day period = start;;) {
        const Day next = nextPeriodStart(interval, period);
        // The last day of the period, cut at `end`; for example, months from 2024-01-01 to
        // 2024-03-15 give 01-31, 02-29 and 03-15.
        samples.push_back(std::min(next.addingDays(-1), end));
        // Stops once the next period begins after `end`. The `next <= period` test ends the loop
        // if a step fails to move forward.
        if (end < next || next <= period)
            return samples;
        period = next;
    }
}

// Values of the whole portfolio (securities_key 0) as MoneyMoney recorded them; each sample
// takes the last value recorded on or before its day, and samples before the first value none.
std::vector<BalancePoint> portfolioPoints(std::int64_t account, const std::string &currency,
                                          const std::vector<Day> &samples, SQLiteConnection &connection)
{
    // The bound is the start of the day after the last sample, so values recorded on that day
    // still count.
    const QueryResult rows = connection.query(
        "SELECT timestamp, balance FROM portfolio_chart\n"
        "WHERE account_key = ? AND currency = ? AND securities_key = 0 AND timestamp < ?\n"
        "ORDER BY timestamp",
        {SQLValue::integer(account), SQLValue::text(currency),
         SQLValue::integer(samples.back().addingDays(1).startTimestamp())});
    std::vector<BalancePoint> points;
    std::optional<double> value;
    auto row = rows.rows.begin();
    // Both lists are ascending, so a single forward pass merges them. `value` carries over to
    // later samples until a newer row replaces it.
    for (const Day sample : samples) {
        for (; row != rows.rows.end() && Day::fromTimestamp(row->at(0).intValue()) <= sample; ++row)
            value = row->at(1).doubleValue();
        // Samples before the first recorded value get no point, so this series can be shorter than
        // `samples`.
        if (value)
            points.push_back({sample, roundedAmount(*value)});
    }
    return points;
}

// MoneyMoney keeps only the current balance; earlier ones come from taking the booked
// transactions after each sample day back out of it, newest first.
std::vector<BalancePoint> backwardPoints(std::int64_t account, const Money &current, const std::vector<Day> &samples,
                                         SQLiteConnection &connection)
{
    // Only transactions from the day after the first sample onward can move a sample. They are
    // summed per timestamp and read newest first to match the backward walk.
    const QueryResult rows = connection.query(
        "SELECT t.timestamp, sum(t.amount) FROM transactions t\n"
        "WHERE t.local_account_key = ? AND t.splitted IN (0,2) AND t.checkmark IN (0,1)\n"
        "  AND t.currency = ? AND t.booked = 1 AND t.timestamp >= ?\n"
        "GROUP BY t.timestamp ORDER BY t.timestamp DESC",
        {SQLValue::integer(account), SQLValue::text(current.currency),
         SQLValue::integer(samples.front().addingDays(1).startTimestamp())});
    std::vector<BalancePoint> points;
    points.reserve(samples.size());
    double balance = current.amount;
    auto row = rows.rows.begin();
    for (auto sample = samples.rbegin(); sample != samples.rend(); ++sample) {
        // Takes out every transaction dated after this sample. For example, a current balance of
        // 100 and a later booking of +30 give this sample 70.
        for (; row != rows.rows.end() && Day::fromTimestamp(row->at(0).intValue()) > *sample; ++row)
            balance = roundedAmount(balance - row->at(1).doubleValue());
        points.push_back({*sample, roundedAmount(balance)});
    }
    // Points were collected newest first and are turned into ascending date order.
    std::reverse(points.begin(), points.end());
    return points;
}

} // namespace

// Throws for a value that has no row in kIntervals.
std::string_view rawValue(BalanceInterval interval)
{
    for (const auto &candidate : kIntervals)
        if (candidate.interval == interval)
            return candidate.raw;
    throw std::invalid_argument("no such balance interval");
}

std::optional<BalanceInterval> balanceInterval(std::string_view text)
{
    for (const auto &candidate : kIntervals)
        if (candidate.raw == text)
            return candidate.interval;
    return std::nullopt;
}

Day periodStart(BalanceInterval interval, Day day)
{
    switch (interval) {
    case BalanceInterval::day:
        return day;
    case BalanceInterval::week:
        return day.startOfWeek();
    case BalanceInterval::month:
        return day.startOfMonth();
    case BalanceInterval::quarter:
        // Steps back to the quarter's first month. For example, 2024-05-17 has (5-1)%3 = 1 and
        // gives 2024-04-01.
        return day.startOfMonth().addingMonths(-((day.month() - 1) % 3));
    case BalanceInterval::year:
        return day.startOfYear();
    }
    throw std::invalid_argument("no such balance interval");
}

std::string BalanceHistoryTooLargeError::description() const
{
    // Uses the saturating product, so an absurd request prints kInt64Max rather than a wrapped
    // number.
    return "The balance history would have " + std::to_string(saturatingProduct(samples, series)) + " points (" +
           std::to_string(samples) + " dates for each of " + std::to_string(series) +
           " series), more than the " + std::to_string(maxBalancePoints) +
           " one call can return. Narrow the date range with `from` and `to`, choose a wider `interval`, or ask "
           "for fewer `accounts`.";
}

// ---- the operation ----------------------------------------------------------------------------

std::vector<BalanceSeries> MoneyMoneyDatabase::balanceHistory(const std::vector<std::string> &accounts, Day from,
                                                              Day to, BalanceInterval interval,
                                                              DataState *state)
{
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog(); // restricted to the shared accounts

    std::unordered_set<std::int64_t> wanted;
    // An empty list means every account in the catalog.
    if (accounts.empty()) {
        for (const Account &account : catalog.accounts)
            wanted.insert(account.id);
    } else {
        const std::vector<std::int64_t> ids = catalog.resolveAccounts(accounts);
        wanted.insert(ids.begin(), ids.end());
    }

    // Samples never go past today, and the first sample's period starts at the period holding
    // `from`. A range that ends before it gives no series.
    const Day end = std::min(Day::today(), to);
    const Day start = periodStart(interval, from);
    if (end < start)
        return {};

    std::vector<const Account *> chosen;
    std::int64_t series = 0;
    for (const Account &account : catalog.accounts) {
        // Accounts without a balance are skipped. Every balance currency becomes its own series,
        // so `series` counts currencies, not accounts.
        if (wanted.count(account.id) == 0 || account.balance.empty())
            continue;
        chosen.push_back(&account);
        series += static_cast<std::int64_t>(account.balance.size());
    }
    if (series == 0)
        return {};
    // Checked before any sample day is made or any statement runs: a day interval from year 1
    // alone would be some 740,000 days for every series.
    const std::int64_t samples = sampleCount(interval, start, end);
    if (saturatingProduct(samples, series) > maxBalancePoints)
        throw BalanceHistoryTooLargeError(samples, series);
    // Made only after the size check, so the loop in sampleDays is bounded by maxBalancePoints.
    const std::vector<Day> days = sampleDays(interval, start, end);

    std::vector<BalanceSeries> result;
    result.reserve(static_cast<std::size_t>(series));
    for (const Account *account : chosen) {
        for (const Money &balance : account->balance) {
            BalanceSeries entry{account->id, account->name, balance.currency, {}};
            // Portfolio accounts use the recorded portfolio values. All other accounts are
            // reconstructed backward from their current balance in that currency.
            entry.points = account->type == AccountType::portfolio
                               ? portfolioPoints(account->id, balance.currency, days, *connection)
                               : backwardPoints(account->id, balance, days, *connection);
            result.push_back(std::move(entry));
        }
    }
    return result;
}

} // namespace quillbrook
