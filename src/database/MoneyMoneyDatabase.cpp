#include "database/MoneyMoneyDatabase.h"

#include "database/AccountAccess.h"
#include "database/CancellationError.h"
#include "database/DatabaseError.h"
#include "database/DatabaseFileError.h"
#include "database/KnownSchema.h"
#include "database/OperationStop.h"
#include "database/ReadLimit.h"
#include "database/SQLiteError.h"
#include "database/SnapshotScrub.h"
#include "database/TurnDeadline.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quillbrook {

namespace {

// An empty database, or another program's, opens with the key as well as MoneyMoney's: without its
// tables every tool would fail with SQLite's "no such table" and database_status would report it
// as fine.
void requireMoneyMoneyTables(SQLiteConnection &connection, const std::filesystem::path &live)
{
    std::set<std::string, std::less<>> tables;
    for (const auto &row : connection.query("SELECT name FROM sqlite_schema WHERE type = 'table'").rows) {
        if (const std::string *name = row.empty() ? nullptr : row[0].ifText())
            tables.insert(*name);
    }
    for (const std::string_view table : KnownSchema::requiredTables) {
        if (!tables.contains(table))
            throw DatabaseFileError::notMoneyMoney(live, std::string(table));
    }
}

} // namespace

// The idle thread's alarm: a timer on the continuous clock (CLOCK_BOOTTIME, so the time-out
// includes time the machine sleeps) and a wake-up descriptor to end the thread. Shared by the
// object and its idle thread, so the thread can still finish safely when the object was
// destroyed on the idle thread itself.
class MoneyMoneyDatabase::IdleTimer {
public:
    IdleTimer()
        : m_timer(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)),
          m_stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!m_timer || !m_stop)
            throw std::system_error(errno, std::generic_category(), "idle timer");
    }

    // Goes off once at `deadline`, or at once when that has passed.
    void arm(platform::ContinuousClock::time_point deadline)
    {
        const auto ns = std::max<std::int64_t>(deadline.time_since_epoch().count(), 1);
        itimerspec value{};
        value.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        value.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME, &value, nullptr);
    }

    void disarm()
    {
        const itimerspec value{};
        timerfd_settime(m_timer.get(), 0, &value, nullptr);
    }

    void stop()
    {
        m_stopped = true;
        const std::uint64_t one = 1;
        while (write(m_stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    bool stopped() const { return m_stopped; }

    // Blocks until the timer goes off (true) or stop() is called (false).
    bool wait()
    {
        for (;;) {
            if (m_stopped)
                return false;
            pollfd watched[2] = {{m_timer.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (m_stopped || watched[1].revents != 0)
                return false;
            std::uint64_t expirations = 0;
            if (read(m_timer.get(), &expirations, sizeof expirations) == sizeof expirations)
                return true;
            // Re-armed between poll and read: nothing has expired after all.
        }
    }

private:
    platform::FileDescriptor m_timer;
    platform::FileDescriptor m_stop;
    std::atomic<bool> m_stopped{false};
};

std::shared_ptr<MoneyMoneyDatabase> MoneyMoneyDatabase::create(AccessFunction access, SnapshotManager snapshots,
                                                               std::chrono::nanoseconds idleTimeout,
                                                               PasswordLookups passwords)
{
    return std::shared_ptr<MoneyMoneyDatabase>(
        new MoneyMoneyDatabase(std::move(access), std::move(snapshots), idleTimeout, std::move(passwords)));
}

MoneyMoneyDatabase::MoneyMoneyDatabase(AccessFunction access, SnapshotManager snapshots,
                                       std::chrono::nanoseconds idleTimeout, PasswordLookups passwords)
    : m_snapshots(std::move(snapshots)), m_passwords(std::move(passwords)), m_access(std::move(access)),
      m_idleTimeout(idleTimeout)
{
    m_snapshots.removeLeftovers();
}

MoneyMoneyDatabase::~MoneyMoneyDatabase()
{
    if (m_idleTimer)
        m_idleTimer->stop();
    if (m_idleThread.joinable()) {
        // The last reference may be dropped by the idle thread itself, right after its close;
        // it cannot wait for itself, and it touches only the shared timer from here on.
        if (m_idleThread.get_id() == std::this_thread::get_id())
            m_idleThread.detach();
        else
            m_idleThread.join();
    }
}

// ---- holding the object ----

void MoneyMoneyDatabase::acquire() const
{
    if (m_holder.load() == std::this_thread::get_id())
        throw std::logic_error("MoneyMoneyDatabase: an operation started inside another operation");
    const std::optional<TurnDeadline::Clock::time_point> limit = TurnDeadline::current();
    const std::stop_token stop = OperationStop::current();
    OperationStop::throwIfRequested();
    // A stop wakes the line under its lock, so a waiter between its look and its wait cannot miss
    // it. Declared before the lock: its end waits for a wake-up that is running, which needs the lock.
    const std::stop_callback wakeOnStop(stop, [this] {
        const std::lock_guard lock(m_turnMutex);
        m_turnChanged.notify_all();
    });
    std::unique_lock lock(m_turnMutex);
    const std::uint64_t ticket = m_nextTicket++;
    m_waiting.push_back(ticket);
    const auto myTurnOrStopped = [&] { return stop.stop_requested() || (!m_held && m_waiting.front() == ticket); };
    const auto leaveLine = [&] {
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
        // The one behind may be first now.
        m_turnChanged.notify_all();
    };
    if (limit) {
        if (!m_turnChanged.wait_until(lock, *limit, myTurnOrStopped)) {
            leaveLine();
            throw DatabaseBusyError();
        }
    } else {
        m_turnChanged.wait(lock, myTurnOrStopped);
    }
    if (stop.stop_requested()) {
        leaveLine();
        throw CancellationError();
    }
    m_waiting.pop_front();
    m_held = true;
    m_holder.store(std::this_thread::get_id());
}

void MoneyMoneyDatabase::release() const
{
    m_holder.store(std::thread::id());
    const std::lock_guard lock(m_turnMutex);
    m_held = false;
    // Every waiter looks whether it is first now; there are a few at most, one per session. Under
    // the lock: a waiter woken otherwise could take its turn, finish and drop the last reference,
    // destroying the condition while this call still used it.
    m_turnChanged.notify_all();
}

MoneyMoneyDatabase::Operation::Operation(MoneyMoneyDatabase &database, DataState *state)
    : m_database(database), m_state(state)
{
    m_database.acquire();
}

MoneyMoneyDatabase::Operation::~Operation()
{
    if (m_state)
        *m_state = m_database.dataStateHeld();
    m_database.release();
}

std::shared_ptr<SQLiteConnection> MoneyMoneyDatabase::Operation::connection()
{
    return m_database.currentConnectionHeld();
}

// ---- simple reads ----

bool MoneyMoneyDatabase::isOpen() const
{
    acquire();
    const bool open = m_connection != nullptr;
    release();
    return open;
}

std::optional<std::chrono::system_clock::time_point> MoneyMoneyDatabase::dataAsOf() const
{
    acquire();
    const DataState state = dataStateHeld();
    release();
    return state.asOf;
}

bool MoneyMoneyDatabase::schemaVerified() const
{
    acquire();
    const DataState state = dataStateHeld();
    release();
    return state.schemaVerified;
}

bool MoneyMoneyDatabase::isRestricted() const
{
    // Reads only the sharing choice, none of the object's state. A choice that cannot be read
    // shares nothing; the operations that need it report why.
    try {
        return !m_access().allAccounts;
    } catch (...) {
        return true;
    }
}

std::uint64_t MoneyMoneyDatabase::turnsTaken() const
{
    const std::lock_guard lock(m_turnMutex);
    return m_nextTicket;
}

// ---- operations ----

void MoneyMoneyDatabase::close()
{
    Operation operation(*this);
    closeHeld();
}

QueryResult MoneyMoneyDatabase::query(const std::string &sql, const std::vector<SQLValue> &arguments,
                                      std::int64_t limit, std::optional<std::chrono::milliseconds> timeBudget,
                                      std::optional<std::size_t> byteBudget, DataState *state)
{
    Operation operation(*this, state);
    if (!m_access().allAccounts)
        throw AccountAccessError::sqlNeedsAllAccounts();
    const auto connection = currentConnectionHeld();
    return connection->query(sql, arguments, limit, timeBudget, byteBudget);
}

DatabaseStatus MoneyMoneyDatabase::status(DataState *state)
{
    Operation operation(*this, state);
    const auto connection = currentConnectionHeld();
    DatabaseStatus status;
    status.databasePath = location().databaseURL.string();
    status.databaseModified = m_snapshot->fingerprint.modificationDate();
    status.userVersion = connection->userVersion();
    status.schemaVerified = KnownSchema::isKnown(status.userVersion);
    // An open that failed for every password empties the working password but keeps the
    // connection, which is handed out again when the live file returns to the state of its
    // snapshot. The status then names the source of the password that opened that connection:
    // it describes the connection the caller is reading, and it needs no second open.
    status.passwordSource = m_workingPassword ? m_workingPassword->source : m_connectionSource;
    status.moneyMoneyVersion = MoneyMoneyLocation::installedAppVersion();
    return status;
}

DatabaseStatus MoneyMoneyDatabase::verify()
{
    {
        // The user asks whether the database opens now: with the password the keyring holds now,
        // as at a start, not with the one that opened the held snapshot.
        Operation operation(*this);
        closeHeld();
        m_workingPassword.reset();
    }
    return status();
}

std::shared_ptr<SQLiteConnection> MoneyMoneyDatabase::currentConnection()
{
    Operation operation(*this);
    return currentConnectionHeld();
}

// ---- bodies ----

DataState MoneyMoneyDatabase::dataStateHeld() const
{
    DataState state;
    if (m_lastSeen)
        state.asOf = m_lastSeen->modificationDate();
    state.schemaVerified = !m_connection || KnownSchema::isKnown(m_connection->userVersion());
    return state;
}

std::shared_ptr<SQLiteConnection> MoneyMoneyDatabase::currentConnectionHeld()
{
    // Opening a snapshot reads for every caller alike: no one reply's limit bounds it.
    const ReadLimit::Pause unlimited;
    scheduleIdleClose();
    if (m_connection && m_snapshot) {
        const FileFingerprint live = m_snapshots.fingerprint();
        if (live == m_snapshot->fingerprint) {
            m_lastSeen = live;
            return m_connection;
        }
    }
    // The object stays held while the snapshot is made: other callers wait for it rather than
    // make snapshots of their own.
    std::future<PreparedKey> prepared = prepareKey();
    const Snapshot snapshot = m_snapshots.makeSnapshot(snapshotTimeout, OperationStop::current());
    std::shared_ptr<SQLiteConnection> connection;
    PasswordSource source = PasswordSource::moneyMoneyKeychain;
    try {
        connection = open(snapshot, source, std::move(prepared));
    } catch (...) {
        m_snapshots.discard(snapshot);
        throw;
    }
    // The open connection keeps reading the unlinked file until it closes.
    m_snapshots.discard(snapshot);
    retire(std::exchange(m_connection, connection));
    m_connectionSource = source;
    m_snapshot = snapshot;
    m_lastSeen = snapshot.fingerprint;
    m_cachedCatalog.reset();
    return connection;
}

std::future<MoneyMoneyDatabase::PreparedKey> MoneyMoneyDatabase::prepareKey() const
{
    // Only the salt is read from the live file; it is the snapshot's salt unless MoneyMoney
    // replaces the file meanwhile, which open() notices.
    const std::optional<DatabaseKey::Salt> salt = DatabaseKey::readSalt(location().databaseURL);
    if (!salt)
        return {};
    if (m_workingPassword && m_derivedKey && m_derivedKey->isDerivedFor(m_workingPassword->password, *salt))
        return {};
    const auto derive = [working = m_workingPassword, passwords = m_passwords, salt = *salt,
                         stop = OperationStop::current()] {
        // The operation's stop ends the derivation too; the operation then needs no key.
        const OperationStop operationStop(stop);
        PreparedKey prepared;
        std::optional<PasswordCandidate> first = working;
        if (!first) {
            // A cold start: the first lookup that answers gives the password to derive for. Each
            // lookup is still called once, in order; open() gets what it answered.
            prepared.lookups = passwords();
            prepared.listed = true;
            for (PasswordLookup &lookup : prepared.lookups) {
                try {
                    first = lookup ? lookup() : std::nullopt;
                } catch (const DatabaseError &error) {
                    // open() meets the same failure in its turn.
                    lookup = [error]() -> std::optional<PasswordCandidate> { throw error; };
                    first.reset();
                    continue;
                }
                lookup = [first] { return first; };
                if (first)
                    break;
            }
        }
        try {
            if (first)
                prepared.key = DatabaseKey::derived(first->password, salt);
        } catch (const std::exception &) {
            // open() derives again or keys with the password.
        }
        return prepared;
    };
    try {
        return std::async(std::launch::async, derive);
    } catch (const std::system_error &) {
        // No thread to spare: open() derives the key itself.
        return {};
    }
}

DatabaseKey MoneyMoneyDatabase::keyFor(const std::string &password, const std::optional<DatabaseKey::Salt> &salt,
                                       const std::optional<DatabaseKey> &prepared) const
{
    if (!salt)
        return DatabaseKey(password);
    if (prepared && prepared->isDerivedFor(password, *salt))
        return *prepared;
    if (m_derivedKey && m_derivedKey->isDerivedFor(password, *salt))
        return *m_derivedKey;
    return DatabaseKey::derived(password, *salt);
}

std::shared_ptr<SQLiteConnection> MoneyMoneyDatabase::open(const Snapshot &snapshot, PasswordSource &source,
                                                           std::future<PreparedKey> pending)
{
    // SQLCipher takes any file it cannot decrypt for a wrong key: a file that cannot be a database
    // is named as such before a password is blamed for it.
    if (snapshot.fingerprint.size == 0)
        throw DatabaseFileError::empty(location().databaseURL);
    if (!DatabaseFileError::isWholeNumberOfPages(snapshot.fingerprint.size))
        throw DatabaseFileError::damaged(location().databaseURL, snapshot.fingerprint.size);
    PreparedKey prepared = pending.valid() ? pending.get() : PreparedKey();
    std::vector<PasswordLookup> lookups;
    if (prepared.listed) {
        lookups = std::move(prepared.lookups);
    } else {
        lookups = m_passwords();
        if (m_workingPassword)
            lookups.insert(lookups.begin(), [working = *m_workingPassword] { return std::optional(working); });
    }
    const std::optional<DatabaseKey::Salt> salt = DatabaseKey::readSalt(snapshot.url);
    bool refused = false;
    std::optional<DatabaseError> unreachable;
    for (const PasswordLookup &lookup : lookups) {
        std::optional<PasswordCandidate> candidate;
        try {
            candidate = lookup ? lookup() : std::nullopt;
        } catch (const DatabaseError &error) {
            unreachable = error;
        }
        if (!candidate)
            continue;
        try {
            DatabaseKey key = keyFor(candidate->password, salt, prepared.key);
            // The copy loses what the access policy hides before any statement can read it.
            SnapshotScrub::scrub(snapshot.url, key, location().databaseURL);
            auto connection = SQLiteConnection::open(snapshot.url.string(), key);
            requireMoneyMoneyTables(*connection, location().databaseURL);
            m_workingPassword = *candidate;
            source = candidate->source;
            if (key.isDerived())
                m_derivedKey = std::move(key);
            else
                m_derivedKey.reset();
            return connection;
        } catch (const SQLiteError &error) {
            // The scrub and the open end with SQLite's interrupt when the operation is stopped.
            OperationStop::throwIfRequested();
            if (error.isCorrupt())
                throw DatabaseFileError::malformed(location().databaseURL, error.description());
            if (!error.isNotADatabase())
                throw;
            refused = true;
        }
    }
    m_workingPassword.reset();
    m_derivedKey.reset();
    // A store that could not be asked (no session bus, a locked keyring) comes first: the password
    // it holds may well be the one that works, and the user's fix is to make it reachable.
    if (unreachable)
        throw *unreachable;
    if (refused)
        throw DatabaseError::wrongPassword();
    throw DatabaseError::noPassword();
}

void MoneyMoneyDatabase::retire(std::shared_ptr<SQLiteConnection> previous)
{
    // Closing a snapshot's connection frees its page cache, page by page, and the last close of
    // its unlinked copy makes the file system free the whole file: tens of milliseconds that
    // the caller waiting for the new snapshot need not wait for.
    if (!previous || previous.use_count() > 1)
        return;
    if (m_retired.valid())
        m_retired.wait();
    try {
        m_retired = std::async(std::launch::async, [previous = std::move(previous)]() mutable { previous.reset(); });
    } catch (const std::system_error &) {
        // No thread to spare: closed right here.
    }
}

void MoneyMoneyDatabase::closeHeld()
{
    m_idleDeadline.reset();
    if (m_idleTimer)
        m_idleTimer->disarm();
    m_connection.reset();
    m_snapshot.reset();
    m_cachedCatalog.reset();
}

// ---- idle close ----

void MoneyMoneyDatabase::scheduleIdleClose()
{
    // Capped so that a time-out meant as "never" cannot overflow the clock.
    constexpr auto longest = std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100));
    const auto deadline = platform::ContinuousClock::now() + std::min(m_idleTimeout, longest);
    const bool pending = m_idleDeadline.has_value();
    m_idleDeadline = deadline;
    // A pending timer goes off no later than the new deadline and then follows it (see
    // idleTimerExpired), so a use costs no system call here.
    if (pending)
        return;
    if (!m_idleTimer) {
        auto timer = std::make_shared<IdleTimer>();
        m_idleThread = std::thread(runIdleThread, timer, weak_from_this());
        m_idleTimer = std::move(timer);
    }
    m_idleTimer->arm(deadline);
}

void MoneyMoneyDatabase::idleTimerExpired()
{
    Operation operation(*this);
    if (!m_idleDeadline)
        return; // closed meanwhile
    if (platform::ContinuousClock::now() < *m_idleDeadline) {
        m_idleTimer->arm(*m_idleDeadline); // used meanwhile
        return;
    }
    closeHeld();
}

void MoneyMoneyDatabase::runIdleThread(std::shared_ptr<IdleTimer> timer, std::weak_ptr<MoneyMoneyDatabase> database)
{
    while (timer->wait()) {
        {
            // Held only for the close itself; when the object's last owner let go meanwhile,
            // the object is destroyed right here, on this thread.
            const std::shared_ptr<MoneyMoneyDatabase> object = database.lock();
            if (!object)
                return;
            object->idleTimerExpired();
        }
        if (timer->stopped())
            return;
    }
}

} // namespace quillbrook
