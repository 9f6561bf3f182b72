#pragma once

#include "database/AccountAccess.h"
#include "database/DatabaseKey.h"
#include "database/DataState.h"
#include "database/DatabaseStatus.h"
#include "database/Day.h"
#include "database/FileFingerprint.h"
#include "database/PasswordStore.h"
#include "database/QueryResult.h"
#include "database/SQLValue.h"
#include "database/SQLiteConnection.h"
#include "database/SnapshotManager.h"
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillbrook {

class SQLiteConnection;

// The catalog and the records of the banking queries live a layer up, in src/banking: each is
// defined in its area's header (Catalog.h, Transactions.h, Summaries.h, Statements.h, Payments.h,
// Securities.h, BalanceHistory.h).
struct Catalog;
struct TransactionFilter;
enum class TransactionOrder;
struct TransactionPage;
struct TransactionDetails;
struct Summary;
enum class SummaryDimension;
struct StatementPage;
struct StatementText;
struct PaymentPage;
enum class PaymentType;
struct Security;
struct BalanceSeries;
enum class BalanceInterval;

// The one object through which a process reads MoneyMoney's data. Each process creates one and
// keeps it; it owns the current read-only connection on a private snapshot of the live file,
// the password that opened it and the catalog loaded from it. Before every use it compares the
// live file with its snapshot and, when MoneyMoney has written since, takes a new snapshot. It
// closes the connection after a time without use.
//
// Serialised: one operation at a time, from any thread, in the order the operations asked for the
// object: a call waits only for those queued before it, so a caller that sends one long statement
// after another cannot keep the others waiting. An operation holds the object for its whole run,
// including the wait for a new snapshot (up to snapshotTimeout while MoneyMoney writes); other
// callers wait meanwhile, unless the thread set a TurnDeadline: a wait past it leaves the line
// with a DatabaseBusyError. Every operation obeys the thread's OperationStop: once its stop is
// requested, before or during the operation, the operation ends within milliseconds with
// CancellationError, wherever it waits (OperationStop.h). The banking queries below are declared here and
// defined in their area's source file; each runs as one operation (see Operation below), and
// hands its caller the state it ended in, so that a tool call needs no turn besides its own.
class MoneyMoneyDatabase : public std::enable_shared_from_this<MoneyMoneyDatabase> {
public:
    // Every operation that takes a `DataState *state` fills it, when one is given, with the object's
    // state at the operation's end, still in its turn: what a reply says about the data the result
    // came from (DataState.h), at no turn of its own.

    // ---- banking queries (defined in src/banking: CatalogOperation.cpp, Transactions.cpp,
    // Summaries.cpp, Statements.cpp, Payments.cpp, Securities.cpp, BalanceHistory.cpp) ----
    TransactionPage searchTransactions(const TransactionFilter &filter, TransactionOrder order,
                                       std::int64_t limit, std::int64_t offset, DataState *state = nullptr);
    // An empty list reads nothing, and leaves `state` as it is.
    std::vector<TransactionDetails> transactionDetails(const std::vector<std::int64_t> &ids,
                                                       DataState *state = nullptr);
    Summary summarize(const TransactionFilter &filter, const std::vector<SummaryDimension> &groupBy,
                      std::optional<int> categoryLevel, int limit, DataState *state = nullptr);
    StatementPage statements(const std::vector<std::string> &accounts, std::optional<Day> from,
                             std::optional<Day> to, std::optional<std::string> text, std::int64_t limit,
                             std::int64_t offset, DataState *state = nullptr);
    StatementText statementText(std::int64_t id, int fromPage, std::optional<int> toPage, int maxCharacters,
                                DataState *state = nullptr);
    PaymentPage payments(const std::vector<PaymentType> &types, const std::vector<std::string> &accounts,
                         std::optional<Day> from, std::optional<Day> to, std::optional<std::string> text,
                         bool details, std::int64_t limit, std::int64_t offset, DataState *state = nullptr);
    static std::optional<Day> paymentDay(std::uint64_t packed);
    std::vector<Security> securities(const std::vector<std::string> &accounts, bool includeSold,
                                     DataState *state = nullptr);
    std::vector<BalanceSeries> balanceHistory(const std::vector<std::string> &accounts, Day from, Day to,
                                              BalanceInterval interval, DataState *state = nullptr);

    // ---- core part ----

    // The sharing choice, read afresh at every use. Must be safe to call from any thread. May
    // throw when the choice cannot be read; the operations that need it pass the error on.
    using AccessFunction = std::function<AccountAccess()>;
    // The password lookups, asked for afresh at every open. Must be safe to call from any thread.
    using PasswordLookups = std::function<std::vector<PasswordLookup>()>;

    // The idle time-out of every program.
    static constexpr std::chrono::seconds standardIdleTimeout{300};
    // How long an operation waits for a consistent snapshot while MoneyMoney writes.
    static constexpr std::chrono::seconds snapshotTimeout{10};

    // A new object; opens nothing and starts nothing, but removes the snapshot copies that ended
    // processes left (SnapshotManager::removeLeftovers).
    static std::shared_ptr<MoneyMoneyDatabase> create(AccessFunction access, SnapshotManager snapshots,
                                                      std::chrono::nanoseconds idleTimeout = standardIdleTimeout,
                                                      PasswordLookups passwords = PasswordStore::lookups);
    ~MoneyMoneyDatabase();
    MoneyMoneyDatabase(const MoneyMoneyDatabase &) = delete;
    MoneyMoneyDatabase &operator=(const MoneyMoneyDatabase &) = delete;

    // Where the live database is; fixed at creation, so it is read without waiting for the object.
    const MoneyMoneyLocation &location() const { return m_snapshots.location; }
    // A connection is held.
    bool isOpen() const;
    // The live file's modification time as last found to match the snapshot, to the
    // nanosecond; nothing before the first successful open. Survives close(). An operation of its
    // own: a reply takes it from its result's operation instead (DataState).
    std::optional<std::chrono::system_clock::time_point> dataAsOf() const;
    // True while no connection is held; else whether the connection's user version is known. An
    // operation of its own, as dataAsOf().
    bool schemaVerified() const;
    // Only some accounts are shared (the current sharing choice; touches no database file). True
    // also when the choice cannot be read. Takes no turn: it reads none of the object's state.
    bool isRestricted() const;
    // How many turns operations have asked for on this object since it was made (the idle close's
    // included): once every caller has returned, the count of turns they took.
    std::uint64_t turnsTaken() const;
    // Lets go of the connection, snapshot and catalog; keeps the working password and
    // dataAsOf(). A running holder of the connection keeps it open until it lets go.
    void close();

    // Raw SQL, only while all accounts are shared: throws AccountAccessError
    // (sqlNeedsAllAccounts) before any file is touched otherwise. Then runs one statement on the
    // current connection under the access policy, at most `limit` rows, within `timeBudget` when
    // one is given (SQLiteError code 9 when it runs out), reading no further row once the texts and
    // blobs read exceed `byteBudget`. Throws what currentConnection() throws and SQLiteError.
    QueryResult query(const std::string &sql, const std::vector<SQLValue> &arguments = {},
                      std::int64_t limit = SQLiteConnection::noLimit,
                      std::optional<std::chrono::milliseconds> timeBudget = std::nullopt,
                      std::optional<std::size_t> byteBudget = std::nullopt, DataState *state = nullptr);
    // Path, modification time, schema version and password source of the current snapshot,
    // with the installed MoneyMoney version read from disk now. Throws what
    // currentConnection() throws.
    DatabaseStatus status(DataState *state = nullptr);
    // status() after letting go of the connection and of the working password, so that the
    // snapshot is opened anew with the password the lookups give now, as at a start: the setup
    // app's check. The key derived before is kept for a password that still fits.
    DatabaseStatus verify();
    // The catalog of the current snapshot (loaded once per snapshot), restricted to the
    // shared accounts of the current sharing choice. Throws what currentConnection() throws,
    // SQLiteError of the load and AccountAccessError (nothingShared).
    Catalog catalog(DataState *state = nullptr);
    // A connection on a snapshot that matches the live file: the held one while the live
    // file's size, modification time and inode are unchanged (one stat), else one on a new
    // snapshot, opened with the last working password first, then with each lookup in turn. The
    // key derived from a password is kept for later snapshots while the file's salt stays the
    // same; when none fits, it is derived while the snapshot is made. Throws SnapshotError, SnapshotFolderError, DatabaseError and SQLiteError; after a failure
    // the held connection stays. Every call re-arms the idle close.
    //
    // The connection is not thread-safe and the object's own operations use it too: use the
    // returned connection only where no operation of this object can run at the same time.
    // Banking queries never call this; they use Operation.
    std::shared_ptr<SQLiteConnection> currentConnection();

private:
    // ---- how a banking query runs ----
    //
    // A banking query is ONE operation: it creates an Operation first (which waits for and then
    // holds the object until the query returns, and then fills the caller's DataState), then
    // takes the connection, then the catalog, in that order, and runs all its SQL on that
    // connection before it returns. While it holds the Operation it calls no public member of the
    // object but isRestricted() (that would wait for itself; it is detected and throws
    // std::logic_error instead). Errors pass upward unchanged.
    //
    //     TransactionPage MoneyMoneyDatabase::searchTransactions(const TransactionFilter &filter, ...,
    //                                                            DataState *state)
    //     {
    //         Operation operation(*this, state);
    //         const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    //         const Catalog catalog = operation.catalog(); // restricted to the shared accounts
    //         const auto scope = catalog.accountScope(filter.accounts);
    //         const QueryResult rows = connection->query(sql, arguments);
    //         ...
    //     }
    //
    // The catalog takes the current connection again, so when MoneyMoney writes between the
    // two calls it comes from a newer snapshot than `connection`. Statements find their folder
    // with location().statementsDirectory().
    class Operation {
    public:
        // Fills `state`, when given, at the operation's end, before it lets go of the object.
        explicit Operation(MoneyMoneyDatabase &database, DataState *state = nullptr);
        ~Operation();
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;

        // currentConnection() within this operation.
        std::shared_ptr<SQLiteConnection> connection();
        // catalog() within this operation.
        Catalog catalog();

    private:
        MoneyMoneyDatabase &m_database;
        DataState *m_state;
    };

    // ---- internals ----
    class IdleTimer;

    // What the key derivation running beside a snapshot copy found: the password lookups with
    // those it called already answering what they gave (empty while a working password is held,
    // which comes first and needs no lookup), and the key derived for the first password.
    struct PreparedKey {
        std::vector<PasswordLookup> lookups;
        bool listed = false;
        std::optional<DatabaseKey> key;
    };

    MoneyMoneyDatabase(AccessFunction access, SnapshotManager snapshots, std::chrono::nanoseconds idleTimeout,
                       PasswordLookups passwords);

    // Waits for the object, behind every operation that asked for it before, and marks it as held
    // by this thread; throws std::logic_error when this thread holds it already.
    void acquire() const;
    void release() const;

    // The bodies of the operations; each expects the object held.
    DataState dataStateHeld() const;
    std::shared_ptr<SQLiteConnection> currentConnectionHeld();
    Catalog catalogHeld();
    // Starts deriving the key for the live file's salt, when the kept key does not fit it.
    std::future<PreparedKey> prepareKey() const;
    std::shared_ptr<SQLiteConnection> open(const Snapshot &snapshot, PasswordSource &source,
                                           std::future<PreparedKey> prepared);
    // The key for `password` on a file with `salt`: prepared or kept when derived for both, else
    // derived now; the password alone when the salt is unknown.
    DatabaseKey keyFor(const std::string &password, const std::optional<DatabaseKey::Salt> &salt,
                       const std::optional<DatabaseKey> &prepared) const;
    // Lets go of the connection of a replaced snapshot on a thread of its own when nothing else
    // holds it.
    void retire(std::shared_ptr<SQLiteConnection> previous);
    void scheduleIdleClose();
    void closeHeld();
    // Runs on the idle thread when its timer expires.
    void idleTimerExpired();
    static void runIdleThread(std::shared_ptr<IdleTimer> timer, std::weak_ptr<MoneyMoneyDatabase> database);

    const SnapshotManager m_snapshots;
    const PasswordLookups m_passwords;
    const AccessFunction m_access;
    std::shared_ptr<SQLiteConnection> m_connection;
    // The close of the last replaced connection; waited for before the next and at destruction.
    std::future<void> m_retired;
    std::optional<Snapshot> m_snapshot;
    std::optional<PasswordCandidate> m_workingPassword;
    // The raw key derived from m_workingPassword for the salt of the last snapshot it opened.
    std::optional<DatabaseKey> m_derivedKey;
    // Loaded by the banking layer once per snapshot; held by pointer so that this layer needs
    // no more of the catalog than its name.
    std::shared_ptr<const Catalog> m_cachedCatalog;
    const std::chrono::nanoseconds m_idleTimeout;
    // When the idle close is due; nothing while none is pending. Re-arming only moves this
    // forward; the idle thread's timer follows it when it goes off.
    std::optional<platform::ContinuousClock::time_point> m_idleDeadline;
    std::optional<FileFingerprint> m_lastSeen;
    // The source of the password that opened m_connection.
    PasswordSource m_connectionSource = PasswordSource::moneyMoneyKeychain;

    // Started at the first use; holds the object only weakly.
    std::shared_ptr<IdleTimer> m_idleTimer;
    std::thread m_idleThread;

    // A ticket lock: each operation draws the next ticket and runs when it is first in line and
    // the object is free. A waiter whose TurnDeadline passes leaves the line.
    mutable std::mutex m_turnMutex;
    mutable std::condition_variable m_turnChanged;
    mutable std::uint64_t m_nextTicket = 0;
    mutable std::deque<std::uint64_t> m_waiting;
    mutable bool m_held = false;
    mutable std::atomic<std::thread::id> m_holder;
};

} // namespace quillbrook
