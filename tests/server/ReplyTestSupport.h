#pragma once

// What the reply tests share: a time zone set for one test, and sample MoneyMoney databases with
// database objects over them.

#include "core/AccountAccess.h"
#include "core/MoneyMoneyDatabase.h"
#include "core/SnapshotManager.h"
#include "fixtures/MoneyMoneyFixture.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::replytest {

// Sets TZ (a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3", or a zone name) for its lifetime
// and restores the previous value.
class TimeZone {
public:
    explicit TimeZone(const char *rule)
    {
        if (const char *previous = std::getenv("TZ"))
            m_previous = previous;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    std::optional<std::string> m_previous;
};

// Central European time with its summer time, as a POSIX rule (needs no zone files).
inline constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// A folder of its own, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillbrook-replies-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The sample database without generated transactions.
inline fixtures::FixtureOptions sampleOptions(int userVersion = fixtures::kKnownUserVersion)
{
    fixtures::FixtureOptions options;
    options.transactions = 0;
    options.userVersion = userVersion;
    return options;
}

// A database object over the live file with the fixture's password and the given sharing.
inline std::shared_ptr<MoneyMoneyDatabase> openDatabase(const std::filesystem::path &live,
                                                        const std::filesystem::path &snapshots,
                                                        AccountAccess access = AccountAccess::all())
{
    using namespace std::chrono_literals;
    return MoneyMoneyDatabase::create(
        [access] { return access; }, SnapshotManager(MoneyMoneyLocation{live}, snapshots), 1h, [] {
            return std::vector<PasswordLookup>{
                [] { return std::optional<PasswordCandidate>(PasswordCandidate{fixtures::kDefaultPassword}); }};
        });
}

// The sample database's UUID of the Girokonto (account 1, group Privat\Girokonten).
inline constexpr const char *kGiroUuid = "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8";

} // namespace quillbrook::replytest
