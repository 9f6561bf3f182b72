#include "database/MoneyMoneyDatabase.h"

#include "banking/Catalog.h"
#include "banking/TransactionFilter.h"
#include "banking/Transactions.h"
#include "database/AccountAccess.h"
#include "database/CancellationError.h"
#include "database/DatabaseError.h"
#include "database/DatabaseFileError.h"
#include "database/DatabaseKey.h"
#include "database/KnownSchema.h"
#include "database/OperationStop.h"
#include "database/SQLiteError.h"
#include "database/SnapshotError.h"
#include "database/TurnDeadline.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "platform/FileClone.h"
#include "support/PrivateKeyring.h"
#include "support/ScopedEnvironment.h"
#include "support/MoneyMoneyWriting.h"
#include "support/TemporaryFolder.h"
#include "support/ThreadState.h"
#include "support/ThrownBy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::PrivateKeyring;
using support::ScopedEnvironment;
using support::TemporaryFolder;
using support::thrownBy;
using support::waitUntilAsleep;

constexpr const char *noPasswordText =
    "MoneyMoney's database password is not in the keyring. Store the database password set in MoneyMoney › "
    "Einstellungen › Sicherheit in your keyring with \"secret-tool store --label=MoneyMoney service MoneyMoney "
    "account Auto-Login\".";
// What the Linux text adds to "MoneyMoney database not found at PATH".
constexpr const char *notFoundAdvice =
    ". Quillbrook reads a copy of MoneyMoney's data at the same place as on a Mac: copy the folder "
    "Library/Containers/com.moneymoney-app.retail from your Mac's home folder into your home folder here.";
constexpr const char *wrongPasswordText =
    "The password in MoneyMoney's keyring item does not open the database. Store the current database password in "
    "the item with \"secret-tool store --label=MoneyMoney service MoneyMoney account Auto-Login\".";

fixtures::FixtureOptions smallDatabase(std::string password = fixtures::kDefaultPassword, int userVersion = 220)
{
    fixtures::FixtureOptions options;
    options.password = std::move(password);
    options.userVersion = userVersion;
    options.transactions = 20;
    return options;
}

struct stat statOf(const fs::path &path)
{
    struct stat status{};
    if (stat(path.c_str(), &status) != 0)
        throw std::runtime_error("stat failed: " + path.string());
    return status;
}

std::chrono::system_clock::time_point modificationOf(const fs::path &path)
{
    const struct stat status = statOf(path);
    return std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                 std::chrono::nanoseconds(status.st_mtim.tv_nsec));
}

void setModification(const fs::path &path, timespec when)
{
    const timespec times[2] = {when, when};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed");
}

std::int64_t countRows(SQLiteConnection &connection, const std::string &table)
{
    return connection.query("SELECT COUNT(*) FROM " + table).rows.at(0).at(0).intValue();
}

// A MoneyMoney home with its live database, a snapshot folder, and a database object whose
// password lookup answers what `keyring` holds and counts its calls, and whose snapshot manager
// counts its copies.
class MoneyMoneyDatabaseTest : public ::testing::Test {
protected:
    // Writing a sample database costs a key derivation and more; each kind is written once per
    // run and copied from there.
    static void SetUpTestSuite() { templates = std::make_unique<TemporaryFolder>("quillbrook-database"); }
    static void TearDownTestSuite() { templates.reset(); }

    // Puts a new file (a new inode) at `target`, as MoneyMoney's save by rename would.
    static void placeDatabase(const fixtures::FixtureOptions &options, const fs::path &target)
    {
        const fs::path sample = templates->path() / (options.password + "-" + std::to_string(options.userVersion) +
                                                     "-" + std::to_string(options.accounts) + ".sqlite");
        if (!fs::exists(sample))
            fixtures::writeDatabase(sample.string(), options);
        fs::create_directories(target.parent_path());
        const fs::path next = target.string() + ".next";
        fs::copy_file(sample, next, fs::copy_options::overwrite_existing);
        fs::rename(next, target);
    }

    void writeLive(const fixtures::FixtureOptions &options = smallDatabase()) { placeDatabase(options, live); }

    std::shared_ptr<MoneyMoneyDatabase> make(std::chrono::nanoseconds idleTimeout = 1h)
    {
        SnapshotManager snapshots(MoneyMoneyLocation{live}, snapshotFolder);
        snapshots.retryInterval = 5ms;
        snapshots.clone = [this](const std::string &source, const std::string &target) {
            ++copies;
            return platform::cloneFile(source, target);
        };
        return MoneyMoneyDatabase::create(
            [this] {
                if (accessHook)
                    accessHook();
                std::lock_guard lock(mutex);
                return access;
            },
            std::move(snapshots), idleTimeout,
            [this] {
                ++listCalls;
                return std::vector<PasswordLookup>{[this]() -> std::optional<PasswordCandidate> {
                    ++lookupCalls;
                    std::lock_guard lock(mutex);
                    if (!keyring)
                        return std::nullopt;
                    return PasswordCandidate{*keyring, PasswordSource::moneyMoneyKeychain};
                }};
            });
    }

    void setKeyring(std::optional<std::string> password)
    {
        std::lock_guard lock(mutex);
        keyring = std::move(password);
    }

    void setAccess(AccountAccess value)
    {
        std::lock_guard lock(mutex);
        access = std::move(value);
    }

    std::set<std::string> snapshotFiles() const
    {
        std::set<std::string> names;
        if (fs::exists(snapshotFolder))
            for (const auto &entry : fs::directory_iterator(snapshotFolder))
                names.insert(entry.path().filename().string());
        return names;
    }

    // Moves the live file's modification time by a few nanoseconds only.
    void touchLive(long nanoseconds = 1)
    {
        const struct stat status = statOf(live);
        timespec when = status.st_mtim;
        when.tv_nsec = (when.tv_nsec + nanoseconds) % 1'000'000'000;
        setModification(live, when);
    }

    static inline std::unique_ptr<TemporaryFolder> templates;

    TemporaryFolder root{"quillbrook-database"};
    fs::path home = root.path() / "home";
    fs::path live = fixtures::databasePath(home.string());
    fs::path snapshotFolder = root.path() / "snapshots";

    std::mutex mutex;
    // Called whenever the object reads the sharing choice (query() does so once it holds the
    // object); set before the object is used.
    std::function<void()> accessHook;
    std::optional<std::string> keyring = fixtures::kDefaultPassword;
    AccountAccess access = AccountAccess::all();
    std::atomic<int> copies{0};
    std::atomic<int> listCalls{0};
    std::atomic<int> lookupCalls{0};
};

TEST_F(MoneyMoneyDatabaseTest, UnchangedLiveFileReusesOneSnapshotConnectionAndPassword)
{
    writeLive();
    const auto database = make();
    EXPECT_FALSE(database->isOpen());
    EXPECT_EQ(database->dataAsOf(), std::nullopt);
    EXPECT_TRUE(database->schemaVerified());

    const auto first = database->currentConnection();
    const Catalog catalog = database->catalog();
    const auto second = database->currentConnection();
    const DatabaseStatus status = database->status();
    const QueryResult rows = database->query("SELECT name FROM accounts ORDER BY rowid");

    EXPECT_EQ(first, second);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(lookupCalls, 1);
    EXPECT_TRUE(database->isOpen());
    EXPECT_EQ(database->catalog().accounts, catalog.accounts);
    EXPECT_EQ(catalog.accounts.size(), fixtures::accountCount(smallDatabase()));
    EXPECT_EQ(rows.rows.size(), fixtures::accountCount(smallDatabase()));
    EXPECT_EQ(database->dataAsOf(), modificationOf(live));
    EXPECT_EQ(status.databaseModified, modificationOf(live));

    // The snapshot's file is gone from the folder the moment it was opened; the connection
    // goes on reading it.
    EXPECT_TRUE(snapshotFiles().empty());
    EXPECT_EQ(countRows(*first, "transactions"), static_cast<std::int64_t>(fixtures::transactionCount(smallDatabase())));
}

TEST_F(MoneyMoneyDatabaseTest, ChangedLiveFileGivesANewSnapshotOpenedWithTheWorkingPassword)
{
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"modification time, nanoseconds only", [this] { touchLive(); }},
        {"size only",
         [this] {
             const struct stat before = statOf(live);
             fs::resize_file(live, static_cast<std::uintmax_t>(before.st_size) + 4096);
             setModification(live, before.st_mtim);
         }},
        {"inode only",
         [this] {
             const struct stat before = statOf(live);
             const fs::path copy = live.string() + ".copy";
             fs::copy_file(live, copy);
             setModification(copy, before.st_mtim);
             fs::rename(copy, live);
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        writeLive();
        copies = 0;
        lookupCalls = 0;
        const auto database = make();
        auto before = database->currentConnection();
        const struct stat old = statOf(live);

        test.change();
        const struct stat now = statOf(live);
        ASSERT_FALSE(old.st_size == now.st_size && old.st_ino == now.st_ino &&
                     old.st_mtim.tv_sec == now.st_mtim.tv_sec && old.st_mtim.tv_nsec == now.st_mtim.tv_nsec);

        const auto after = database->currentConnection();
        EXPECT_NE(after, before);
        EXPECT_EQ(copies, 2);
        EXPECT_EQ(lookupCalls, 1) << "the working password opens the new snapshot";
        EXPECT_EQ(database->dataAsOf(), modificationOf(live));
        EXPECT_EQ(database->status().databaseModified, modificationOf(live));
        EXPECT_TRUE(snapshotFiles().empty());
        // The object let go of the old connection; whoever still holds it can go on reading.
        EXPECT_EQ(before.use_count(), 1);
        EXPECT_EQ(countRows(*before, "accounts"), countRows(*after, "accounts"));
        EXPECT_EQ(database->currentConnection(), after);
        EXPECT_EQ(copies, 2);
    }
}

TEST_F(MoneyMoneyDatabaseTest, CatalogIsLoadedAgainFromTheNewSnapshotAndRestrictedAtEveryCall)
{
    writeLive();
    const auto database = make();
    const std::size_t before = fixtures::accountCount(smallDatabase());
    EXPECT_EQ(database->catalog().accounts.size(), before);

    // Sharing is read at every call; a change needs no new snapshot.
    const std::string giro = fixtures::kAccounts[0].uuid;
    setAccess(AccountAccess{false, {giro}});
    EXPECT_TRUE(database->isRestricted());
    const Catalog shared = database->catalog();
    EXPECT_TRUE(shared.isRestricted);
    ASSERT_EQ(shared.accounts.size(), 1u);
    EXPECT_EQ(shared.accounts[0].uuid, giro);
    setAccess(AccountAccess{false, {}});
    EXPECT_EQ(thrownBy<AccountAccessError>([&] { database->catalog(); }), AccountAccessError::nothingShared());
    setAccess(AccountAccess::all());
    EXPECT_FALSE(database->isRestricted());
    EXPECT_EQ(database->catalog().accounts.size(), before);
    EXPECT_EQ(copies, 1);

    fixtures::FixtureOptions more = smallDatabase();
    more.accounts = before + 3;
    writeLive(more);
    EXPECT_EQ(database->catalog().accounts.size(), before + 3);
    EXPECT_EQ(copies, 2);
}

TEST_F(MoneyMoneyDatabaseTest, SnapshotErrorLeavesTheHeldConnectionInPlace)
{
    writeLive();
    const auto database = make();
    const auto connection = database->currentConnection();
    const auto asOf = database->dataAsOf();

    const fs::path away = root.path() / "away.sqlite";
    fs::rename(live, away);
    const SnapshotError error = thrownBy<SnapshotError>([&] { database->status(); });
    EXPECT_EQ(error.description(), "MoneyMoney database not found at " + live.string() + notFoundAdvice);
    EXPECT_TRUE(database->isOpen());
    EXPECT_EQ(database->dataAsOf(), asOf);

    // The same file back in place has the snapshot's fingerprint again.
    fs::rename(away, live);
    EXPECT_EQ(database->currentConnection(), connection);
    EXPECT_EQ(copies, 1);
}

TEST_F(MoneyMoneyDatabaseTest, NoLiveDatabaseFailsEveryOperationWithoutOpeningAnything)
{
    const auto database = make();
    const SnapshotError error = thrownBy<SnapshotError>([&] { database->query("SELECT 1"); });
    EXPECT_EQ(error.which(), SnapshotError::Case::databaseNotFound);
    EXPECT_THROW(database->status(), SnapshotError);
    EXPECT_THROW(database->catalog(), SnapshotError);
    EXPECT_FALSE(database->isOpen());
    EXPECT_EQ(database->dataAsOf(), std::nullopt);
    EXPECT_EQ(listCalls, 0);
}

TEST_F(MoneyMoneyDatabaseTest, RawSqlIsRefusedBeforeAnyFileWorkUnlessAllAccountsAreShared)
{
    // No database, no snapshot folder: the refusal must come first all the same.
    setAccess(AccountAccess{false, {fixtures::kAccounts[0].uuid}});
    const auto database = make();
    EXPECT_EQ(thrownBy<AccountAccessError>([&] { database->query("SELECT 1"); }),
              AccountAccessError::sqlNeedsAllAccounts());
    EXPECT_FALSE(fs::exists(snapshotFolder));
    EXPECT_EQ(listCalls, 0);
    EXPECT_EQ(copies, 0);

    writeLive();
    EXPECT_THROW(database->query("SELECT 1"), AccountAccessError);
    EXPECT_FALSE(database->isOpen());

    setAccess(AccountAccess::all());
    const QueryResult limited = database->query("SELECT rowid FROM accounts WHERE rowid > ? ORDER BY rowid",
                                                {SQLValue::integer(1)}, 2);
    EXPECT_EQ(limited.rows, (std::vector<std::vector<SQLValue>>{{SQLValue::integer(2)}, {SQLValue::integer(3)}}));
    EXPECT_TRUE(limited.truncated);

    // The time budget reaches the statement; the object stays usable afterwards.
    const SQLiteError interrupted = thrownBy<SQLiteError>([&] {
        database->query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n",
                        {}, SQLiteConnection::noLimit, 50ms);
    });
    EXPECT_EQ(interrupted.code(), 9);
    EXPECT_EQ(database->query("SELECT 7").rows.at(0).at(0), SQLValue::integer(7));
    // The access policy applies to raw SQL.
    EXPECT_EQ(thrownBy<SQLiteError>([&] { database->query("SELECT * FROM pins"); }).code(), 23);
}

TEST_F(MoneyMoneyDatabaseTest, StalePasswordGivesWayToTheLookupAndTheNewOneIsKept)
{
    writeLive(smallDatabase("first password"));
    setKeyring("first password");
    const auto database = make();
    database->currentConnection();
    EXPECT_EQ(lookupCalls, 1);

    // MoneyMoney got a new password: the held one is refused, the keyring's opens.
    writeLive(smallDatabase("second password"));
    setKeyring("second password");
    database->currentConnection();
    EXPECT_EQ(lookupCalls, 2);

    touchLive();
    database->currentConnection();
    database->close();
    database->currentConnection();
    EXPECT_EQ(lookupCalls, 2) << "the kept password opens later snapshots without a lookup";
    EXPECT_EQ(copies, 4);
}

TEST_F(MoneyMoneyDatabaseTest, PasswordFailuresNameTheirCauseAndEmptyTheWorkingPassword)
{
    struct Case {
        const char *name;
        std::optional<std::string> keyring;
        const char *text;
    };
    const std::vector<Case> cases = {
        {"no candidate", std::nullopt, noPasswordText},
        {"wrong candidate", "not the password", wrongPasswordText},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        writeLive();
        setKeyring(test.keyring);
        const auto database = make();
        const DatabaseError error = thrownBy<DatabaseError>([&] { database->status(); });
        EXPECT_EQ(error.description(), test.text);
        EXPECT_FALSE(database->isOpen());
        EXPECT_EQ(database->dataAsOf(), std::nullopt);
        EXPECT_TRUE(snapshotFiles().empty()) << "a snapshot that did not open is deleted as well";
    }

    // Once every password failed, a working password is no longer tried first.
    writeLive();
    setKeyring(fixtures::kDefaultPassword);
    lookupCalls = 0;
    const auto database = make();
    const auto connection = database->currentConnection();
    writeLive(smallDatabase("other password"));
    setKeyring("not the password");
    EXPECT_THROW(database->currentConnection(), DatabaseError);
    EXPECT_EQ(lookupCalls, 2);
    EXPECT_TRUE(database->isOpen());

    writeLive(smallDatabase());
    setKeyring(fixtures::kDefaultPassword);
    EXPECT_NE(database->currentConnection(), connection);
    EXPECT_EQ(lookupCalls, 3) << "the lookup, not a remembered password, opened it";
}

TEST_F(MoneyMoneyDatabaseTest, LookupsAreTriedInOrderAndOtherOpenFailuresStopAtOnce)
{
    writeLive();
    std::vector<std::string> asked;
    std::mutex askedMutex;
    auto lookup = [&](std::optional<std::string> password) -> PasswordLookup {
        return [&, password]() -> std::optional<PasswordCandidate> {
            std::lock_guard lock(askedMutex);
            asked.push_back(password.value_or("-"));
            if (!password)
                return std::nullopt;
            return PasswordCandidate{*password, PasswordSource::moneyMoneyKeychain};
        };
    };
    const auto database = MoneyMoneyDatabase::create(
        [] { return AccountAccess::all(); }, SnapshotManager(MoneyMoneyLocation{live}, snapshotFolder), 1h,
        [&] { return std::vector<PasswordLookup>{lookup(std::nullopt), lookup("wrong"), lookup(fixtures::kDefaultPassword),
                                                 lookup("never asked")}; });
    database->currentConnection();
    EXPECT_EQ(asked, (std::vector<std::string>{"-", "wrong", fixtures::kDefaultPassword}));

    // A file whose schema cannot be read fails with its own error at the first password that
    // meets it, here the working one; no lookup is called. SQLite's "malformed" names the file and
    // what to do, SQLite's words last.
    asked.clear();
    const fs::path damaged = live.string() + ".damaged";
    fixtures::createEncryptedDatabase(damaged.string(), fixtures::kDefaultPassword,
                                      {"CREATE TABLE t(x)", "PRAGMA writable_schema = ON",
                                       "UPDATE sqlite_master SET sql = 'CREATE TABLE t(' WHERE name = 't'"});
    fs::rename(damaged, live);
    const DatabaseFileError error = thrownBy<DatabaseFileError>([&] { database->currentConnection(); });
    EXPECT_EQ(error.which(), DatabaseFileError::Case::malformed);
    EXPECT_EQ(error.description(),
              "MoneyMoney's database at " + live.string() +
                  ", or Quillbrook's snapshot of it, is damaged. Try again in a moment; if this stays, copy "
                  "MoneyMoney's folder again from your Mac, with MoneyMoney quit there. SQLite error 11: malformed "
                  "database schema (t) - incomplete input");
    EXPECT_TRUE(asked.empty());

    // The working password was kept.
    writeLive(smallDatabase());
    database->currentConnection();
    EXPECT_TRUE(asked.empty());
}

TEST_F(MoneyMoneyDatabaseTest, AStoreThatCannotBeAskedIsNamedUnlessAnotherLookupOpensTheDatabase)
{
    writeLive();
    std::optional<std::string> later; // what a lookup after the unreachable one gives
    const auto unreachable = []() -> std::optional<PasswordCandidate> { throw DatabaseError::keyringUnreachable(); };
    auto lookups = [&] {
        return std::vector<PasswordLookup>{unreachable, [&]() -> std::optional<PasswordCandidate> {
                                               if (!later)
                                                   return std::nullopt;
                                               return PasswordCandidate{*later, PasswordSource::moneyMoneyKeychain};
                                           }};
    };
    const auto database = MoneyMoneyDatabase::create(
        [] { return AccountAccess::all(); }, SnapshotManager(MoneyMoneyLocation{live}, snapshotFolder), 1h, lookups);

    struct Case {
        const char *name;
        std::optional<std::string> later;
        std::optional<DatabaseError> expected; // nothing: the database opens
    };
    const std::vector<Case> cases = {
        {"nothing else", std::nullopt, DatabaseError::keyringUnreachable()},
        // The store that was not asked may hold the right password.
        {"a refused candidate", "not the password", DatabaseError::keyringUnreachable()},
        {"a working candidate", fixtures::kDefaultPassword, std::nullopt},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        database->close();
        writeLive();
        later = test.later;
        if (test.expected)
            EXPECT_EQ(thrownBy<DatabaseError>([&] { database->currentConnection(); }), *test.expected);
        else
            EXPECT_NE(database->currentConnection(), nullptr);
    }
}

TEST_F(MoneyMoneyDatabaseTest, SchemaIsVerifiedOnlyForKnownUserVersions)
{
    EXPECT_TRUE(KnownSchema::isKnown(220));
    for (const int version : {220, 219, 221, 0}) {
        SCOPED_TRACE(version);
        writeLive(smallDatabase(fixtures::kDefaultPassword, version));
        const auto database = make();
        const DatabaseStatus status = database->status();
        EXPECT_EQ(status.userVersion, version);
        EXPECT_EQ(status.schemaVerified, version == 220);
        EXPECT_EQ(database->schemaVerified(), version == 220);
        EXPECT_EQ(database->verify(), status);
    }
}

// A reply states the data its result came from: an operation hands over the state it ended in,
// within its own turn. Asked for afterwards, in a turn of its own, the state may be another one:
// after an idle close there is no snapshot left to warn about.
TEST_F(MoneyMoneyDatabaseTest, AnOperationHandsOverTheStateItEndedInWithinItsTurn)
{
    writeLive(smallDatabase(fixtures::kDefaultPassword, 219));
    const auto database = make();
    const std::vector<std::pair<const char *, std::function<void(DataState *)>>> operations = {
        {"status", [&](DataState *state) { database->status(state); }},
        {"catalog", [&](DataState *state) { database->catalog(state); }},
        {"query", [&](DataState *state) { database->query("SELECT 1", {}, 1, std::nullopt, std::nullopt, state); }},
    };
    long change = 0;
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        touchLive(++change);
        const std::uint64_t before = database->turnsTaken();
        DataState state;
        operation(&state);
        EXPECT_EQ(database->turnsTaken() - before, 1u);
        EXPECT_EQ(state, (DataState{modificationOf(live), false}));
        EXPECT_EQ(state.asOf, database->dataAsOf());

        database->close();
        EXPECT_TRUE(database->schemaVerified());
        EXPECT_EQ(database->turnsTaken() - before, 4u) << "the close and both reads took a turn each";
    }
    // The sharing choice is read without waiting for the object.
    const std::uint64_t before = database->turnsTaken();
    EXPECT_FALSE(database->isRestricted());
    EXPECT_EQ(database->turnsTaken(), before);
}

TEST_F(MoneyMoneyDatabaseTest, StatusDescribesTheSnapshotAndTheInstalledApp)
{
    writeLive();
    const timespec written{1'750'000'000, 123'456'789};
    setModification(live, written);

    const fs::path appRoot = root.path() / "root";
    const ScopedEnvironment testRoot("QUILLBROOK_TEST_ROOT", appRoot.string());

    const auto database = make();
    const DatabaseStatus withoutApp = database->status();
    EXPECT_EQ(withoutApp.databasePath, live.string());
    EXPECT_EQ(withoutApp.databaseModified, std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000) +
                                                                                 std::chrono::nanoseconds(123'456'789)));
    EXPECT_EQ(withoutApp.userVersion, 220);
    EXPECT_TRUE(withoutApp.schemaVerified);
    EXPECT_EQ(withoutApp.passwordSource, PasswordSource::moneyMoneyKeychain);
    EXPECT_EQ(withoutApp.moneyMoneyVersion, std::nullopt);

    const fs::path plist = appRoot / "Applications/MoneyMoney.app/Contents/Info.plist";
    fs::create_directories(plist.parent_path());
    std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\"><dict>"
                            "<key>CFBundleShortVersionString</key><string>2.4.60</string>"
                            "</dict></plist>\n";
    EXPECT_EQ(database->status().moneyMoneyVersion, "2.4.60") << "read from disk at every call";
}

TEST_F(MoneyMoneyDatabaseTest, StatusOfAConnectionHandedOutAgainAfterEveryPasswordFailed)
{
    writeLive();
    const auto database = make();
    const DatabaseStatus before = database->status();
    const fs::path original = root.path() / "original.sqlite";
    fs::rename(live, original);
    writeLive(smallDatabase("other password"));
    setKeyring("not the password");
    EXPECT_THROW(database->status(), DatabaseError);

    // The live file comes back to the state of the held snapshot: that connection is handed out
    // again although no password is known to work now, and its status still answers.
    fs::rename(original, live);
    EXPECT_EQ(database->status(), before);
    EXPECT_EQ(copies, 2);
}

// Waits until `condition` holds, for at most a generous while.
template <typename Condition> bool eventually(Condition condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST_F(MoneyMoneyDatabaseTest, IdleCloseKeepsDataAsOfAndTheWorkingPassword)
{
    writeLive(smallDatabase(fixtures::kDefaultPassword, 219));
    const auto database = make(30ms);
    const auto connection = database->currentConnection();
    // Such a short time-out may already have closed it again; the status reopens if need be.
    EXPECT_FALSE(database->status().schemaVerified);
    const auto asOf = database->dataAsOf();

    ASSERT_TRUE(eventually([&] { return !database->isOpen(); }));
    EXPECT_EQ(database->dataAsOf(), asOf);
    EXPECT_TRUE(database->schemaVerified()) << "nothing held, nothing to warn about";
    // A holder of the old connection keeps reading it.
    EXPECT_GT(countRows(*connection, "accounts"), 0);

    const int copiesBefore = copies;
    const auto reopened = database->currentConnection();
    EXPECT_NE(reopened, connection);
    EXPECT_EQ(copies, copiesBefore + 1);
    EXPECT_EQ(lookupCalls, 1) << "the working password opened the snapshot after the idle close";
    // The idle close is armed again by that use.
    EXPECT_TRUE(eventually([&] { return !database->isOpen(); }));
}

TEST_F(MoneyMoneyDatabaseTest, ExplicitCloseLetsGoOfConnectionButNotOfWhatItLearned)
{
    writeLive();
    const auto database = make(1h);
    const auto connection = database->currentConnection();
    const auto asOf = database->dataAsOf();
    database->close();
    database->close();
    EXPECT_FALSE(database->isOpen());
    EXPECT_EQ(connection.use_count(), 1);
    EXPECT_EQ(database->dataAsOf(), asOf);
    EXPECT_EQ(database->catalog().accounts.size(), fixtures::accountCount(smallDatabase()));
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(lookupCalls, 1);
}

TEST_F(MoneyMoneyDatabaseTest, ObjectGoesAwayCleanlyWhateverItsIdleThreadIsDoing)
{
    writeLive();

    // Never used: no idle thread at all.
    std::weak_ptr<MoneyMoneyDatabase> unused = make();
    EXPECT_TRUE(unused.expired());

    // Dropped while its idle thread waits: the thread ends with it; the connection handed out
    // outlives both.
    auto waiting = make(1h);
    const auto connection = waiting->currentConnection();
    std::weak_ptr<MoneyMoneyDatabase> watched = waiting;
    waiting.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_GT(countRows(*connection, "accounts"), 0);

    // Dropped by its last owner while the idle thread waits for its turn to close: the idle
    // thread then holds the last reference and destroys the object itself.
    auto owner = std::make_shared<std::shared_ptr<MoneyMoneyDatabase>>();
    std::weak_ptr<MoneyMoneyDatabase> last;
    std::atomic<bool> handedOver{false};
    SnapshotManager snapshots(MoneyMoneyLocation{live}, snapshotFolder);
    *owner = MoneyMoneyDatabase::create(
        [] { return AccountAccess::all(); }, snapshots, 1ms, [&] {
            // Runs inside the operation, after the idle timer was armed: wait until the idle
            // thread holds the object, then drop the test's own reference.
            if (eventually([&] { return last.use_count() >= 2; })) {
                owner->reset();
                handedOver = true;
            }
            return std::vector<PasswordLookup>{
                [] { return std::optional(PasswordCandidate{fixtures::kDefaultPassword}); }};
        });
    last = *owner;
    MoneyMoneyDatabase *raw = owner->get();
    const auto kept = raw->currentConnection();
    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(eventually([&] { return last.expired(); }));
    EXPECT_GT(countRows(*kept, "accounts"), 0);
}

TEST_F(MoneyMoneyDatabaseTest, OperationsFromManyThreadsRunOneAtATime)
{
    writeLive();
    const auto database = make(20ms);
    const auto accounts = static_cast<std::int64_t>(fixtures::accountCount(smallDatabase()));
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&, t] {
                for (int round = 0; round < 15; ++round) {
                    try {
                        switch ((t + round) % 3) {
                        case 0:
                            if (database->query("SELECT COUNT(*) FROM accounts").rows.at(0).at(0).intValue() != accounts)
                                ++wrong;
                            break;
                        case 1:
                            if (static_cast<std::int64_t>(database->catalog().accounts.size()) != accounts)
                                ++wrong;
                            break;
                        default:
                            if (database->status().userVersion != 220)
                                ++wrong;
                            database->dataAsOf();
                            database->isOpen();
                        }
                    } catch (const std::exception &error) {
                        ++failed;
                        ADD_FAILURE() << error.what();
                    }
                }
            });
        }
        // MoneyMoney writing meanwhile, and the idle close going off between calls.
        workers.emplace_back([&] {
            for (int change = 0; change < 4; ++change) {
                touchLive(change + 1);
                std::this_thread::sleep_for(25ms);
            }
            done = true;
        });
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(snapshotFiles().empty());
}

TEST_F(MoneyMoneyDatabaseTest, AWaitingCallIsServedBeforeTheBusySessionsNextStatement)
{
    writeLive();
    const auto database = make();
    database->status();
    // One session sends statements that each run until their budget, back to back; another asks
    // for something short while the first of them runs.
    const std::string endless = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r";
    std::mutex eventsMutex;
    std::vector<std::string> events;
    const auto record = [&](std::string event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(std::move(event));
    };
    std::atomic<std::thread::id> busyThread;
    std::promise<void> firstHeld;
    std::promise<void> otherAsking;
    std::shared_future<void> asking = otherAsking.get_future().share();
    std::atomic<pid_t> otherThread{0};
    int statement = 0;
    // Called while each query holds the object.
    accessHook = [&] {
        if (std::this_thread::get_id() != busyThread) {
            record("other");
            return;
        }
        record("busy " + std::to_string(++statement));
        if (statement == 1) {
            firstHeld.set_value();
            // The other call takes its place in the queue while this one holds the object.
            asking.wait();
            waitUntilAsleep(otherThread);
        }
    };
    std::vector<int> codes;
    std::thread busy([&] {
        busyThread = std::this_thread::get_id();
        for (int i = 0; i < 3; ++i) {
            try {
                database->query(endless, {}, 10, 300ms);
                codes.push_back(0);
            } catch (const SQLiteError &error) {
                codes.push_back(error.code());
            }
        }
    });
    firstHeld.get_future().wait();
    otherThread = gettid();
    otherAsking.set_value();
    EXPECT_EQ(database->query("SELECT 1").rows.at(0).at(0), SQLValue::integer(1));
    busy.join();
    EXPECT_EQ(events, (std::vector<std::string>{"busy 1", "other", "busy 2", "busy 3"}));
    EXPECT_EQ(codes, (std::vector<int>{9, 9, 9}));
}

TEST_F(MoneyMoneyDatabaseTest, AWaitPastItsTurnDeadlineLeavesTheLineAndTheNextIsServed)
{
    writeLive();
    const auto database = make();
    database->status();
    std::atomic<std::thread::id> holderThread;
    std::promise<void> held;
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    accessHook = [&] {
        if (std::this_thread::get_id() != holderThread)
            return;
        held.set_value();
        released.wait();
    };
    std::thread holder([&] {
        holderThread = std::this_thread::get_id();
        database->query("SELECT 1");
    });
    held.get_future().wait();

    // In line first, with a deadline: it gives up. Behind it, one without waits on and is served.
    std::atomic<pid_t> impatientThread{0};
    auto impatient = std::async(std::launch::async, [&] {
        impatientThread = gettid();
        const TurnDeadline limit(std::chrono::steady_clock::now() + 300ms);
        return support::thrownBy<DatabaseBusyError>([&] { database->status(); }).description();
    });
    while (impatientThread == 0)
        std::this_thread::sleep_for(1ms);
    waitUntilAsleep(impatientThread);
    auto patient = std::async(std::launch::async, [&] { return database->query("SELECT 2").rows.at(0).at(0); });
    EXPECT_EQ(impatient.get(), "Server busy: other sessions' requests hold the database for now; ask again later");
    EXPECT_EQ(patient.wait_for(0ms), std::future_status::timeout) << "served while the object was held";

    letGo.set_value();
    holder.join();
    EXPECT_EQ(patient.get(), SQLValue::integer(2));
    // A turn that is free is taken, however late: the deadline limits only the wait.
    const TurnDeadline past(std::chrono::steady_clock::now() - 1s);
    EXPECT_EQ(database->status().userVersion, 220);
}

TEST_F(MoneyMoneyDatabaseTest, KeyringPasswordIsReadOnlyWhenNoKeptPasswordOpensTheSnapshot)
{
    PrivateKeyring keyring;
    writeLive();
    const auto database =
        MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                   SnapshotManager(MoneyMoneyLocation{live}, snapshotFolder), 1h);

    EXPECT_EQ(thrownBy<DatabaseError>([&] { database->status(); }), DatabaseError::noPassword());
    keyring.store("not the password");
    EXPECT_EQ(thrownBy<DatabaseError>([&] { database->status(); }), DatabaseError::wrongPassword());

    keyring.store(fixtures::kDefaultPassword);
    EXPECT_EQ(database->status().passwordSource, PasswordSource::moneyMoneyKeychain);

    // Without the item, the kept password still opens the next snapshot.
    keyring.clear();
    touchLive();
    database->close();
    EXPECT_EQ(database->query("SELECT COUNT(*) FROM accounts").rows.at(0).at(0).intValue(),
              static_cast<std::int64_t>(fixtures::accountCount(smallDatabase())));
    EXPECT_TRUE(snapshotFiles().empty());
}

// Links in the user's own path are normal (/home a link to /var/home on Fedora Silverblue, ~/.cache
// on another disk) and must work; only the folders Quillbrook makes for itself may not be links.
TEST_F(MoneyMoneyDatabaseTest, LinksAboveOurOwnFoldersAreFollowedAndOurOwnFoldersMayNotBeLinks)
{
    const fs::path base = root.path() / "links";
    struct Case {
        const char *name;
        std::function<void()> make; // links and folders under `base`
        std::string home;
        std::optional<std::string> cache; // XDG_CACHE_HOME
        std::optional<std::string> unfit; // the folder refused, when one is
    };
    const std::vector<Case> cases = {
        {"the home folder reached through a link",
         [&] {
             fs::create_directories(base / "var/home/u");
             fs::create_directory_symlink(base / "var/home", base / "home");
         },
         (base / "home/u").string(), std::nullopt, std::nullopt},
        {"the cache folder a link to another disk",
         [&] {
             fs::create_directories(base / "home/u");
             fs::create_directories(base / "disk/cache");
             fs::create_directory_symlink(base / "disk/cache", base / "home/u/.cache");
         },
         (base / "home/u").string(), std::nullopt, std::nullopt},
        {"XDG_CACHE_HOME through a link",
         [&] {
             fs::create_directories(base / "home/u");
             fs::create_directories(base / "disk/cache");
             fs::create_directory_symlink(base / "disk", base / "mnt");
         },
         (base / "home/u").string(), (base / "mnt/cache").string(), std::nullopt},
        {"our own folder a link",
         [&] {
             fs::create_directories(base / "home/u/.cache");
             fs::create_directories(base / "elsewhere");
             fs::create_directory_symlink(base / "elsewhere", base / "home/u/.cache/io.corvantis.quillbrook");
         },
         (base / "home/u").string(), std::nullopt, (base / "home/u/.cache/io.corvantis.quillbrook").string()},
        {"the snapshot folder a link",
         [&] {
             fs::create_directories(base / "home/u/.cache/io.corvantis.quillbrook");
             fs::create_directories(base / "elsewhere");
             fs::create_directory_symlink(base / "elsewhere",
                                          base / "home/u/.cache/io.corvantis.quillbrook/snapshots");
         },
         (base / "home/u").string(), std::nullopt,
         (base / "home/u/.cache/io.corvantis.quillbrook/snapshots").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base);
        c.make();
        const ScopedEnvironment home("HOME", c.home);
        const ScopedEnvironment cache("XDG_CACHE_HOME", c.cache);
        const fs::path database = fixtures::databasePath(c.home);
        placeDatabase(smallDatabase(), database);
        const auto object = MoneyMoneyDatabase::create(
            [] { return AccountAccess::all(); },
            SnapshotManager(MoneyMoneyLocation{database}, SnapshotManager::defaultDirectory()), 1h, [] {
                return std::vector<PasswordLookup>{
                    [] { return std::optional(PasswordCandidate{fixtures::kDefaultPassword}); }};
            });
        if (c.unfit) {
            const SnapshotFolderError error = thrownBy<SnapshotFolderError>([&] { object->status(); });
            EXPECT_EQ(error.description(), "The snapshot folder " + *c.unfit + " cannot be used: it is a symbolic link");
            EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
            continue;
        }
        EXPECT_EQ(object->status().databasePath, database.string());
        EXPECT_EQ(object->catalog().accounts.size(), fixtures::accountCount(smallDatabase()));
        // Our two folders are real, private folders; the copy is gone once opened.
        for (const fs::path &folder : {SnapshotManager::defaultDirectory().parent_path(),
                                       SnapshotManager::defaultDirectory()}) {
            EXPECT_FALSE(fs::is_symlink(folder)) << folder;
            EXPECT_EQ(statOf(folder).st_mode & 0777, 0700u) << folder;
        }
        EXPECT_TRUE(fs::is_empty(SnapshotManager::defaultDirectory()));
    }
}

// A locked keyring and a missing item need different fixes, and say so; neither prompts.
TEST_F(MoneyMoneyDatabaseTest, ALockedKeyringIsToldFromAMissingItem)
{
    PrivateKeyring keyring;
    writeLive();
    const auto fresh = [&] {
        return MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                          SnapshotManager(MoneyMoneyLocation{live}, snapshotFolder), 1h);
    };
    const DatabaseError missing = thrownBy<DatabaseError>([&] { fresh()->status(); });
    EXPECT_EQ(missing, DatabaseError::noPassword());
    EXPECT_EQ(missing.description(), noPasswordText);

    keyring.store(fixtures::kDefaultPassword);
    keyring.lock();
    const DatabaseError locked = thrownBy<DatabaseError>([&] { fresh()->status(); });
    EXPECT_EQ(locked, DatabaseError::keyringLocked());
    EXPECT_EQ(locked.description(),
              "MoneyMoney's database password is in the keyring, but the keyring is locked. Unlock your keyring "
              "(logging in to your desktop session usually does, or use your keyring app); Quillbrook never asks for "
              "its password.");
    EXPECT_TRUE(snapshotFiles().empty());
}

// Files that cannot be MoneyMoney's database are named as such, with the path and what to do,
// before any password is blamed for them; a file of whole pages that does not open is still the
// password's fault. None of them gives a status.
TEST_F(MoneyMoneyDatabaseTest, FilesThatAreNoMoneyMoneyDatabaseAreNamedBeforeAPasswordIsBlamed)
{
    const std::string copyAgain = " Copy MoneyMoney's folder again from your Mac, with MoneyMoney quit there.";
    const auto randomBytes = [](std::size_t count) {
        std::string bytes(count, '\0');
        std::uint32_t state = 2463534242u;
        for (char &byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        return bytes;
    };
    const auto damaged = [&] {
        return "MoneyMoney's database at " + live.string() + " is damaged or not a database: its " +
               std::to_string(fs::file_size(live)) + " bytes are not a whole number of database pages." + copyAgain;
    };
    struct Case {
        const char *name;
        std::function<void()> make;
        std::function<std::string()> text; // asked once the file is made
    };
    const std::vector<Case> cases = {
        {"an empty file", [&] { std::ofstream(live, std::ios::binary); },
         [&] { return "MoneyMoney's database at " + live.string() + " is empty (0 bytes)." + copyAgain; }},
        {"random bytes", [&] { std::ofstream(live, std::ios::binary) << randomBytes(5000); }, damaged},
        {"less than a page", [&] { std::ofstream(live, std::ios::binary) << randomBytes(100); }, damaged},
        {"a database cut short", [&] {
             writeLive();
             fs::resize_file(live, fs::file_size(live) - 1000);
         },
         damaged},
        {"random whole pages", [&] { std::ofstream(live, std::ios::binary) << randomBytes(8192); },
         [] { return std::string(wrongPasswordText); }},
        {"another database with the same password",
         [&] {
             fixtures::createEncryptedDatabase(live.string(), fixtures::kDefaultPassword,
                                               {"CREATE TABLE notes(text TEXT)", "PRAGMA user_version = 220"});
         },
         [&] {
             return "The database at " + live.string() +
                    " opens, but it is not MoneyMoney's: it has no table \"account_groups\"." + copyAgain;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(live);
        fs::create_directories(live.parent_path());
        c.make();
        const std::string expected = c.text();
        const auto database = make();
        for (const auto &operation : std::vector<std::function<void()>>{[&] { database->status(); },
                                                                          [&] { database->catalog(); },
                                                                          [&] { database->query("SELECT 1"); }})
        {
            try {
                operation();
                ADD_FAILURE() << "nothing thrown";
            } catch (const Error &error) {
                EXPECT_EQ(error.description(), expected);
            }
        }
        EXPECT_FALSE(database->isOpen());
        EXPECT_TRUE(snapshotFiles().empty());
    }
}

// The key derived for a snapshot opens the next ones while the file keeps its salt; a file
// written anew (a new salt) gets its key derived again from the working password, and a file
// encrypted with other settings opens, or fails, as it would with the password alone.
TEST_F(MoneyMoneyDatabaseTest, KeysFollowTheSaltOfEachSnapshot)
{
    const auto writeFresh = [this](fixtures::FixtureOptions options) {
        const fs::path next = live.string() + ".fresh";
        fixtures::writeDatabase(next.string(), options);
        fs::rename(next, live);
    };
    writeLive();
    const auto database = make();
    const auto accounts = [&] { return database->query("SELECT count(*) FROM accounts").rows.at(0).at(0).intValue(); };
    const auto base = static_cast<std::int64_t>(fixtures::accountCount(smallDatabase()));
    EXPECT_EQ(accounts(), base);
    const auto salt = DatabaseKey::readSalt(live);

    touchLive();
    EXPECT_EQ(accounts(), base);

    fixtures::FixtureOptions more = smallDatabase();
    more.accounts = fixtures::accountCount(smallDatabase()) + 2;
    writeFresh(more);
    ASSERT_NE(DatabaseKey::readSalt(live), salt);
    EXPECT_EQ(accounts(), base + 2);
    EXPECT_EQ(copies, 3);
    EXPECT_EQ(lookupCalls, 1) << "the working password opened every snapshot";

    // A password that SQLCipher takes as a raw key itself opens through the fallback.
    const std::string rawPassword = "x'" + std::string(64, '7') + "'";
    writeFresh(smallDatabase(rawPassword));
    setKeyring(rawPassword);
    EXPECT_EQ(accounts(), base);
    touchLive();
    EXPECT_EQ(accounts(), base);
    EXPECT_EQ(lookupCalls, 2);

    // Other key derivation settings: refused as the password alone is.
    fixtures::FixtureOptions other = smallDatabase();
    other.cipherSettings = {"PRAGMA kdf_iter = 64000"};
    writeFresh(other);
    setKeyring(fixtures::kDefaultPassword);
    EXPECT_EQ(thrownBy<DatabaseError>([&] { accounts(); }), DatabaseError::wrongPassword());
    EXPECT_TRUE(snapshotFiles().empty());

    // Back to the defaults: the keyring's password is derived for the new salt.
    writeFresh(smallDatabase());
    EXPECT_EQ(accounts(), base);
}

// Runs `operation` on a thread of its own under an OperationStop, waits until `waiting` says it
// waits (it gets the thread's id), asks it to stop and tells how it ended: "cancelled", "returned" or
// the text of another failure. "ended before the stop" when it did not wait.
std::string stoppedWhileWaiting(const std::function<void()> &operation, const std::function<void(pid_t)> &waiting)
{
    std::stop_source source;
    std::atomic<pid_t> thread{0};
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
        thread = gettid();
        const OperationStop stop(source.get_token());
        try {
            operation();
            return "returned";
        } catch (const CancellationError &error) {
            EXPECT_EQ(error.description(), "The operation was cancelled.");
            return "cancelled";
        } catch (const std::exception &error) {
            return std::string("failed: ") + error.what();
        }
    });
    while (thread == 0)
        std::this_thread::sleep_for(1ms);
    waiting(thread);
    if (outcome.wait_for(0ms) == std::future_status::ready)
        return "ended before the stop: " + outcome.get();
    source.request_stop();
    return outcome.get();
}

// Every wait of an operation, stopped from another thread while the cause of the wait goes on: the
// operation leaves with CancellationError, and the object serves the next operation as before.
TEST_F(MoneyMoneyDatabaseTest, AStopEndsAnOperationWhereverItWaits)
{
    writeLive();
    const std::string endless = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r";
    const auto searchTransactions = [](MoneyMoneyDatabase &database) {
        database.searchTransactions({}, TransactionOrder::dateDescending, 10, 0);
    };
    const auto catalog = [](MoneyMoneyDatabase &database) { database.catalog(); };
    const auto status = [](MoneyMoneyDatabase &database) { database.status(); };
    const auto statement = [&](MoneyMoneyDatabase &database) { database.query(endless); };
    enum class Wait { inLine, snapshot, statement };
    struct Case {
        const char *what;
        Wait wait;
        std::function<void(MoneyMoneyDatabase &)> operation;
    };
    const std::vector<Case> cases = {
        {"status in line behind another operation", Wait::inLine, status},
        {"a banking query in line", Wait::inLine, searchTransactions},
        {"the catalog while MoneyMoney writes (a hot journal)", Wait::snapshot, catalog},
        {"a banking query while MoneyMoney writes", Wait::snapshot, searchTransactions},
        {"a statement that runs on (a recursive CTE)", Wait::statement, statement},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto database = make();
        database->status();
        const int copiesBefore = copies;

        std::atomic<std::thread::id> holderThread;
        std::promise<void> held;
        std::promise<void> letGo;
        std::shared_future<void> released = letGo.get_future().share();
        std::promise<void> started;
        std::atomic<bool> startedOnce{false};
        accessHook = [&] {
            if (std::this_thread::get_id() == holderThread) {
                held.set_value();
                released.wait();
            } else if (!startedOnce.exchange(true)) {
                started.set_value();
            }
        };
        std::thread holder;
        std::future<SQLValue> behind;
        if (c.wait == Wait::inLine) {
            holder = std::thread([&] {
                holderThread = std::this_thread::get_id();
                database->query("SELECT 1");
            });
            held.get_future().wait();
        } else if (c.wait == Wait::snapshot) {
            support::writeHotJournal(live);
            touchLive();
        }

        const std::string outcome = stoppedWhileWaiting([&] { c.operation(*database); }, [&](pid_t thread) {
            if (c.wait == Wait::statement) {
                started.get_future().wait();
                // Well inside the statement: nothing else in the operation takes that long.
                support::waitForProcessorTicks(thread, 20);
                return;
            }
            waitUntilAsleep(thread);
            if (c.wait == Wait::inLine) {
                // One more behind it, which the stopped one must not keep waiting.
                std::atomic<pid_t> behindThread{0};
                behind = std::async(std::launch::async, [&] {
                    behindThread = gettid();
                    return database->query("SELECT 2").rows.at(0).at(0);
                });
                while (behindThread == 0)
                    std::this_thread::sleep_for(1ms);
                waitUntilAsleep(behindThread);
            }
        });
        EXPECT_EQ(outcome, "cancelled");

        if (c.wait == Wait::inLine) {
            EXPECT_EQ(behind.wait_for(0ms), std::future_status::timeout) << "served while the object was held";
            letGo.set_value();
            holder.join();
            EXPECT_EQ(behind.get(), SQLValue::integer(2));
        } else if (c.wait == Wait::snapshot) {
            EXPECT_EQ(copies, copiesBefore) << "no copy while MoneyMoney writes";
            fs::remove(MoneyMoneyLocation{live}.journalURL());
        }
        accessHook = nullptr;
        // The next operation runs as before; a statement's connection is still the same.
        EXPECT_EQ(database->query("SELECT count(*) FROM accounts").rows.at(0).at(0),
                  SQLValue::integer(static_cast<std::int64_t>(fixtures::accountCount(smallDatabase()))));
        EXPECT_EQ(copies, copiesBefore + (c.wait == Wait::snapshot ? 1 : 0));
        EXPECT_NO_THROW(searchTransactions(*database));
        EXPECT_TRUE(snapshotFiles().empty());
    }
}

// A stop asked for before the operation starts ends it before it takes a turn; an operation whose
// stop is never asked for, or that runs under an inner OperationStop without one, runs as before.
TEST_F(MoneyMoneyDatabaseTest, AStopAskedForBeforeEndsTheOperationBeforeItsTurn)
{
    writeLive();
    const auto database = make();
    std::stop_source stopped;
    stopped.request_stop();
    {
        const OperationStop stop(stopped.get_token());
        const std::uint64_t turns = database->turnsTaken();
        EXPECT_THROW(database->status(), CancellationError);
        EXPECT_THROW(database->query("SELECT 1"), CancellationError);
        EXPECT_THROW(database->catalog(), CancellationError);
        EXPECT_EQ(database->turnsTaken(), turns) << "no turn asked for";
        {
            const OperationStop inner{std::stop_token()};
            EXPECT_EQ(database->query("SELECT 1").rows.at(0).at(0), SQLValue::integer(1));
        }
        EXPECT_THROW(database->verify(), CancellationError);
    }
    std::stop_source open;
    const OperationStop stop(open.get_token());
    EXPECT_EQ(database->status().userVersion, 220);
    EXPECT_EQ(database->query("SELECT 1").rows.at(0).at(0), SQLValue::integer(1));
}

} // namespace
} // namespace quillbrook
