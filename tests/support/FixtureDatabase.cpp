/*
 * Builds fixture options without generated transactions, and database objects over a sample file.
 * Each object's policy callback returns the given access every time, and its one password lookup
 * answers the fixture's password.
 */
#include "support/FixtureDatabase.h"

#include "database/SnapshotManager.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace quillbrook::support {

fixtures::FixtureOptions sampleOptions(int userVersion)
{
    fixtures::FixtureOptions options;
    options.transactions = 0;
    options.userVersion = userVersion;
    return options;
}

std::shared_ptr<MoneyMoneyDatabase> openDatabase(const std::filesystem::path &live,
                                                 const std::filesystem::path &snapshots, AccountAccess access)
{
    using namespace std::chrono_literals;
    // The access is moved into the callback, so every call returns the value chosen at open.
    return MoneyMoneyDatabase::create(
        [access = std::move(access)] { return access; }, SnapshotManager(MoneyMoneyLocation{live}, snapshots), 1h,
        [] {
            return std::vector<PasswordLookup>{
                [] { return std::optional<PasswordCandidate>(PasswordCandidate{fixtures::kDefaultPassword}); }};
        });
}

AccountAccess sharingOnly(std::set<std::string> uuids) { return AccountAccess{false, std::move(uuids)}; }

} // namespace quillbrook::support
