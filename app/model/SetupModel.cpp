#include "model/SetupModel.h"

#include "clients/ClientInstaller.h"
#include "model/DatabaseCounts.h"
#include "model/SettingsFileWatcher.h"
#include "platform/LocalizedCollator.h"
#include "platform/PrivateFolder.h"

#include "agent/AgentConfiguration.h"
#include "agent/ClientName.h"
#include "database/DatabaseError.h"
#include "database/DatabaseFileError.h"
#include "database/Error.h"
#include "database/SQLiteError.h"
#include "platform/ProcessTable.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"
#include "tools/QuillbrookServer.h"

#include <QDate>
#include <QDateTime>
#include <QFutureWatcher>
#include <QTime>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <limits>
#include <set>

namespace quillbrook::app
{

namespace
{

constexpr const char *countQuery = "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM transactions)";

// What the first step of a database check found: ready's three values or the failure text.
struct CountCheck {
    std::optional<DatabaseStatus> status;
    long long accounts = 0;
    long long transactions = 0;
    QString failure;
};

CountCheck checkCounts(MoneyMoneyDatabase &database)
{
    CountCheck check;
    try {
        // Opened anew with what the keyring holds now: a password removed or changed since the
        // last open must show here, as it would at the next start.
        DatabaseStatus status = database.verify();
        const QueryResult result = database.query(countQuery, {}, std::numeric_limits<std::int64_t>::max());
        // A result without a row or without two integers is a failed check, never a crash.
        const auto counts = DatabaseCounts::read(result);
        if (!counts) {
            check.failure = localized(AppLinuxTexts::countsNotNumbers.onLinux.data());
            return check;
        }
        check.status = std::move(status);
        check.accounts = counts->accounts;
        check.transactions = counts->transactions;
    } catch (const DatabaseError &error) {
        switch (error.which()) {
        case DatabaseError::Case::wrongPassword:
            check.failure = localized(AppLinuxTexts::wrongPassword);
            break;
        case DatabaseError::Case::noPassword:
            check.failure = localized(AppLinuxTexts::noPassword);
            break;
        case DatabaseError::Case::keyringLocked:
            check.failure = localized(AppLinuxTexts::keyringLocked);
            break;
        case DatabaseError::Case::keyringUnreachable:
            check.failure = localized(AppLinuxTexts::keyringUnreachable);
            break;
        }
    } catch (const SQLiteError &error) {
        // Damage met after the open (the open names it itself) is named the same way.
        check.failure =
            QString::fromStdString(DatabaseFileError::describeReadFailure(error, database.location().databaseURL));
    } catch (const std::exception &error) {
        check.failure = QString::fromStdString(describe(error));
    }
    return check;
}

std::optional<Catalog> loadCatalog(MoneyMoneyDatabase &database)
{
    try {
        return database.catalog();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A ready database read again: its row's counts and date and the catalogue, from one read.
struct Reread {
    DatabaseState database;
    Catalog catalog;
};

// Nothing when any part fails: what is on show then stays, all of it. The snapshot is taken anew
// where the file changed, with the password that opened the last one (the check asks the keyring).
std::optional<Reread> readAgain(MoneyMoneyDatabase &database)
{
    try {
        DatabaseStatus status = database.status();
        const auto counts =
            DatabaseCounts::read(database.query(countQuery, {}, std::numeric_limits<std::int64_t>::max()));
        if (!counts)
            return std::nullopt;
        return Reread{DatabaseState::ready(std::move(status), counts->accounts, counts->transactions),
                      database.catalog()};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Tells the caller of an asynchronous operation that it is over.
void finish(const SetupModel::Done &done)
{
    if (done)
        done();
}

std::optional<QString> errorText(const std::optional<std::string> &error)
{
    if (!error)
        return std::nullopt;
    return QString::fromStdString(*error);
}

// What is wrong with a service in `status` when no registration failed: a registration that went
// through but enabled nothing, or a service disabled or gone since. Nothing for an enabled one.
std::optional<QString> statusText(platform::AgentService::Status status)
{
    using Status = platform::AgentService::Status;
    switch (status) {
    case Status::enabled:
        return std::nullopt;
    case Status::notFound:
        return localized(platform::AgentService::offlineText);
    case Status::notRegistered:
    case Status::requiresApproval:
        break;
    }
    // Ends with the command, which the window shows apart with a copy button.
    return localized("systemd does not report the background service as enabled. Press Enable to register it; if it "
                     "stays off, this command tells why: systemctl --user status io.corvantis.quillbrook.agent.socket");
}

} // namespace

// ---- construction ----

SetupModel::SetupModel(bool isDemo, QObject *parent) : SetupModel(SetupServices::standard(), isDemo, parent) {}

SetupModel::SetupModel(SetupServices services, bool isDemo, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_isDemo(isDemo)
{
    m_serviceWorker.setMaxThreadCount(1);
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &SetupModel::pollTick);
    if (!m_isDemo) {
        // Watched before it is read: a change in between is seen.
        m_settingsWatcher = new SettingsFileWatcher(
            agent::sharedSettings(m_services.preferencesDomain).filePath(), settingsSettle, this);
        connect(m_settingsWatcher, &SettingsFileWatcher::changed, this, &SetupModel::followSettingsFile);
        m_settingsSeen = settingsFileState();
        readSharing();
    }
}

SetupModel::~SetupModel()
{
    m_pollTimer.stop();
    // Steps still queued are of no use to anyone now; the one running is waited for.
    m_serviceWorker.clear();
}

std::unique_ptr<SetupModel> SetupModel::demo(Access access, QObject *parent)
{
    auto model = std::make_unique<SetupModel>(true, parent);
    QDateTime moment(QDate(2026, 11, 2), QTime(9, 41));
    if (!moment.isValid())
        moment = QDateTime::currentDateTime();
    const auto day = std::chrono::system_clock::time_point(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
    const auto started = agent::AgentStatus::Date(std::chrono::duration<double>(moment.toMSecsSinceEpoch() / 1000.0));

    model->setAccess(access);
    model->setAgentStatus(ServiceStatus::enabled);
    agent::AgentStatus info;
    info.version = std::string(tools::QuillbrookServer::version);
    if (access == Access::denied) {
        model->setAgentInfo(info);
        return model;
    }
    DatabaseStatus status;
    status.databaseModified = day;
    status.schemaVerified = true;
    model->setDatabase(DatabaseState::ready(status, 12, 8431));
    const auto name = [](const char *key) { return localized(key).toStdString(); };
    model->setCatalog(Catalog::madeUp(
        name("All Accounts"),
        {{name("Personal"),
          {name("Checking Account"), name("Savings"), name("Credit Card"), name("Portfolio"),
           name("Building Savings")}},
         {name("Business"), {name("Business Account"), name("Tax Reserve"), name("Company Card")}},
         {name("Family"), {name("Joint Account"), name("Household"), name("Holidays"), name("Children’s Savings")}}}));
    model->setSharing(AccountAccess{false, {name("Personal")}});
    info.sessions.push_back(agent::AgentStatus::Session{"Claude", started});
    model->setAgentInfo(info);
    return model;
}

// ---- workers ----

template <typename Work, typename Apply> void SetupModel::onWorker(QThreadPool *pool, Work work, Apply apply)
{
    whenDone(QtConcurrent::run(pool, std::move(work)), std::move(apply));
}

template <typename Work, typename Apply> void SetupModel::onWorker(DatabaseWorker &worker, Work work, Apply apply)
{
    whenDone(worker.run(std::move(work)), std::move(apply));
}

template <typename Result, typename Apply> void SetupModel::whenDone(QFuture<Result> future, Apply apply)
{
    // The watcher is the model's child: once the model is gone, so is the way back.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [watcher, apply = std::move(apply)]() mutable {
        watcher->deleteLater();
        apply(watcher->result());
    });
    watcher->setFuture(std::move(future));
}

// ---- state ----

QString SetupModel::serverURL() const
{
    if (m_isDemo)
        return QStringLiteral("/usr/lib/quillbrook/quillbrook-mcp");
    return QString::fromStdString(m_services.programFolder) + QStringLiteral("/quillbrook-mcp");
}

std::optional<QString> SetupModel::serverPathRefusal() const
{
    // Quotes, backslashes and control characters are escaped for each client; only bytes that are
    // no UTF-8 cannot be kept.
    const std::string &folder = m_services.programFolder;
    if (m_isDemo || platform::repairedUTF8(folder) == folder)
        return std::nullopt;
    return localized(platform::AgentService::unsafeFolderText);
}

QString SetupModel::programFolder() const
{
    return QString::fromStdString(m_services.programFolder);
}

QString SetupModel::databasePath() const
{
    return QString::fromStdString(m_services.location.databaseURL.string());
}

void SetupModel::setSharing(const AccountAccess &sharing)
{
    const AccountAccess before = m_sharing;
    m_sharing = sharing;
    if (!m_isDemo)
        writeSharing();
    if (m_sharing != before)
        emit sharingChanged();
}

void SetupModel::writeSharing()
{
    // std::set keeps the identifiers in ascending order already.
    nlohmann::json shared = nlohmann::json::array();
    for (const auto &identifier : m_sharing.shared)
        shared.push_back(identifier);
    try {
        agent::sharedSettings(m_services.preferencesDomain)
            .setValues({{std::string(agent::AccountAccessSetting::allAccountsKey), m_sharing.allAccounts},
                        {std::string(agent::AccountAccessSetting::sharedKey), std::move(shared)}});
        // The watcher reports this write as well; it is on show already.
        m_settingsSeen = settingsFileState();
        setSettingsError(std::nullopt);
        setSettingsFileError(std::nullopt);
    } catch (const std::exception &error) {
        // Show what the agents actually get, and why the choice did not stick.
        readSharing();
        setSettingsError(localized("The setting could not be saved: %@", {QString::fromUtf8(error.what())}));
    }
}

void SetupModel::readSharing()
{
    try {
        m_sharing = agent::AccountAccessSetting::current(m_services.preferencesDomain);
        setSettingsFileError(std::nullopt);
    } catch (const std::exception &error) {
        // Agents read the same file and share nothing while it is broken; so does the window.
        m_sharing = AccountAccess{};
        setSettingsFileError(QString::fromUtf8(error.what()));
    }
}

std::string SetupModel::settingsFileState() const
{
    try {
        return agent::sharedSettings(m_services.preferencesDomain).checkedValues().dump();
    } catch (const std::exception &error) {
        return std::string("error: ") + error.what();
    }
}

void SetupModel::followSettingsFile()
{
    // Most changes the watcher reports are none: the folder's other files, or the model's own
    // writes. Only another program's change is shown.
    std::string state = settingsFileState();
    if (state == m_settingsSeen)
        return;
    m_settingsSeen = std::move(state);
    const AccountAccess before = m_sharing;
    readSharing();
    // What the file holds now is on show; a write that failed earlier is no longer the news.
    setSettingsError(std::nullopt);
    if (m_sharing != before)
        emit sharingChanged();
    emit settingsFileChanged();
}

void SetupModel::setSettingsFileError(std::optional<QString> error)
{
    if (m_settingsFileError != error) {
        m_settingsFileError = std::move(error);
        emit settingsFileErrorChanged();
    }
}

void SetupModel::setSettingsError(std::optional<QString> error)
{
    if (m_settingsError != error) {
        m_settingsError = std::move(error);
        emit settingsErrorChanged();
    }
}

void SetupModel::setAccess(std::optional<Access> access)
{
    if (m_access != access) {
        m_access = access;
        emit accessChanged();
    }
}

void SetupModel::setDatabase(DatabaseState database)
{
    m_database = std::move(database);
    emit databaseChanged();
}

void SetupModel::setAgentStatus(ServiceStatus status)
{
    if (m_agentStatus != status) {
        m_agentStatus = status;
        emit agentStatusChanged();
    }
}

void SetupModel::setAgentInfo(std::optional<agent::AgentStatus> info)
{
    m_agentInfo = std::move(info);
    emit agentInfoChanged();
}

void SetupModel::setAgentError(std::optional<QString> error)
{
    if (m_agentError != error) {
        m_agentError = std::move(error);
        emit agentErrorChanged();
    }
}

void SetupModel::setAgentRepair(std::optional<AgentRepair> repair)
{
    if (m_agentRepair != repair) {
        m_agentRepair = std::move(repair);
        emit agentRepairChanged();
    }
}

void SetupModel::setInstallError(std::optional<QString> error)
{
    if (m_installError != error) {
        m_installError = std::move(error);
        emit installErrorChanged();
    }
}

void SetupModel::setCatalog(std::optional<Catalog> catalog)
{
    m_catalog = std::move(catalog);
    emit catalogChanged();
}

// ---- checks ----

void SetupModel::checkDatabase(Done done)
{
    setDatabase(DatabaseState::checking());
    auto database = m_services.database;
    onWorker(
        m_databaseWorker, [database] { return checkCounts(*database); },
        [this, database, done = std::move(done)](const CountCheck &check) mutable {
            if (!check.status) {
                setDatabase(DatabaseState::failed(check.failure));
                finish(done);
                return;
            }
            setDatabase(DatabaseState::ready(*check.status, check.accounts, check.transactions));
            onWorker(
                m_databaseWorker, [database] { return loadCatalog(*database); },
                [this, done = std::move(done)](const std::optional<Catalog> &catalog) {
                    setCatalog(catalog);
                    finish(done);
                });
        });
}

void SetupModel::refresh(Done done)
{
    if (m_isDemo) {
        finish(done);
        return;
    }
    if (m_settingsFileError) {
        // The user may have mended the file meanwhile.
        const AccountAccess before = m_sharing;
        readSharing();
        if (m_sharing != before)
            emit sharingChanged();
    }
    setAccess(m_services.location.checkAccess());
    Done then = [this, done = std::move(done)]() mutable { refreshAgent(std::move(done)); };
    if (m_access == Access::granted && m_database.kind == DatabaseState::Kind::unchecked) {
        checkDatabase(std::move(then));
    } else if (m_database.kind == DatabaseState::Kind::ready) {
        // The database row follows the catalogue the Settings window lists: an account added in
        // MoneyMoney shows in both at once.
        auto database = m_services.database;
        onWorker(
            m_databaseWorker, [database] { return readAgain(*database); },
            [this, then = std::move(then)](const std::optional<Reread> &read) {
                // A failed read keeps what is on show; a check begun meanwhile has the row.
                if (read && m_database.kind == DatabaseState::Kind::ready) {
                    if (read->database != m_database)
                        setDatabase(read->database);
                    setCatalog(read->catalog);
                }
                then();
            });
    } else {
        then();
    }
}

// ---- background service ----

void SetupModel::setUpAgent(Done done)
{
    if (m_isDemo) {
        finish(done);
        return;
    }
    auto service = m_services.agentService;
    onWorker(
        &m_serviceWorker, [service] { return service->status(); },
        [this, done = std::move(done)](ServiceStatus status) mutable {
            if (status == ServiceStatus::notRegistered || status == ServiceStatus::notFound)
                enableAgent();
            // The service worker runs the registration before anything refresh() asks it.
            refresh(std::move(done));
        });
}

void SetupModel::enableAgent(Done done)
{
    auto service = m_services.agentService;
    onWorker(
        &m_serviceWorker, [service] { return service->registerAnew(false); },
        [this, done = std::move(done)](const platform::AgentService::Registration &registration) {
            setRegistrationOutcome(registration);
            finish(done);
        });
}

void SetupModel::setRegistrationOutcome(const platform::AgentService::Registration &registration)
{
    // A registration that went through but left the service off failed all the same.
    setAgentError(registration.error ? errorText(registration.error) : statusText(registration.status));
    setAgentStatus(registration.status);
}

void SetupModel::askAgentForStatus(std::function<void(std::optional<agent::AgentStatus>)> then)
{
    auto request = m_services.agentStatus;
    const auto timeout = m_services.agentTimeout;
    onWorker(
        QThreadPool::globalInstance(), [request, timeout] { return request(timeout); }, std::move(then));
}

void SetupModel::refreshAgent(Done done)
{
    auto service = m_services.agentService;
    onWorker(
        &m_serviceWorker, [service] { return service->status(); },
        [this, done = std::move(done)](ServiceStatus status) mutable {
            setAgentStatus(status);
            // A registration's failure stays until one succeeds; what the status alone says
            // follows the status.
            const auto &error = m_agentError;
            if (!error || error == statusText(ServiceStatus::notRegistered) ||
                error == statusText(ServiceStatus::notFound))
                setAgentError(statusText(status));
            if (status != ServiceStatus::enabled) {
                setAgentInfo(std::nullopt);
                setAgentRepair(std::nullopt);
                finish(done);
                return;
            }
            // The repair on show stays until this pass has decided, and changes only then: cleared
            // and set again, it would show the row without it (and without its button) for a moment
            // at every pass.
            askAgentForStatus([this, done = std::move(done)](std::optional<agent::AgentStatus> info) mutable {
                setAgentInfo(info);
                if (!info) {
                    ++m_unreachableChecks;
                    // One silence alone decides nothing: the report stands (a service that does not
                    // start, after its re-registration, is still one that does not start).
                    if (m_unreachableChecks >= 2)
                        reregisterAutomatically(false, std::move(done));
                    else
                        finish(done);
                    return;
                }
                m_unreachableChecks = 0;
                judgeAgent(*info, std::move(done));
            });
        });
}

void SetupModel::judgeAgent(const agent::AgentStatus &info, Done done)
{
    // The first test that fails decides; only a reported path that is not ours is another copy.
    bool otherCopy = false;
    bool healthy = false;
    if (info.bundlePath) {
        if (*info.bundlePath != platform::resolvedPath(m_services.programFolder))
            otherCopy = true;
        else
            healthy = info.build == m_services.build && info.replaced != true;
    }
    if (healthy) {
        setAgentRepair(std::nullopt);
        return finish(done);
    }

    if (info.sessionCount() > 0) {
        std::set<QString> names;
        for (const auto &session : info.sessions)
            names.insert(QString::fromStdString(agent::printableClientName(session.client)));
        setAgentRepair(AgentRepair::waitingForClients(QStringList(names.begin(), names.end()), otherCopy));
        return finish(done);
    }
    // Its clients have gone, and with them that report, whatever the replacement comes to.
    if (m_agentRepair && m_agentRepair->kind == AgentRepair::Kind::waitingForClients)
        setAgentRepair(std::nullopt);
    if (otherCopy)
        return reregisterAutomatically(true, std::move(done));

    auto quit = m_services.quitIfIdle;
    const auto timeout = m_services.agentTimeout;
    onWorker(
        QThreadPool::globalInstance(), [quit, timeout] { return quit(timeout); },
        [this, done = std::move(done)](std::optional<bool> accepted) mutable {
            if (accepted != true)
                return reregisterAutomatically(false, std::move(done));
            // The agent exits half a second after accepting; the next request starts the current build.
            QTimer::singleShot(m_services.quitPause, this, [this, done = std::move(done)]() mutable {
                askAgentForStatus([this, done = std::move(done)](std::optional<agent::AgentStatus> next) {
                    setAgentInfo(next);
                    setAgentRepair(std::nullopt);
                    finish(done);
                });
            });
        });
}

void SetupModel::reregisterAutomatically(bool otherCopy, Done done)
{
    Q_UNUSED(otherCopy);
    if (m_services.transientLocation) {
        setAgentRepair(AgentRepair::moveToApplications());
    } else if (!m_reregistered) {
        m_reregistered = true;
        return reregisterAgent(std::move(done));
    } else {
        setAgentRepair(m_agentInfo ? std::nullopt : std::optional(AgentRepair::failedRepair()));
    }
    finish(done);
}

void SetupModel::reregisterAgent(Done done)
{
    auto service = m_services.agentService;
    onWorker(
        &m_serviceWorker, [service] { return service->registerAnew(true); },
        [this, done = std::move(done)](const platform::AgentService::Registration &registration) mutable {
            setRegistrationOutcome(registration);
            m_unreachableChecks = 0;
            if (registration.status != ServiceStatus::enabled) {
                setAgentInfo(std::nullopt);
                setAgentRepair(std::nullopt);
                finish(done);
                return;
            }
            askAgentForStatus([this, done = std::move(done)](std::optional<agent::AgentStatus> info) {
                const bool silent = !info;
                setAgentInfo(std::move(info));
                setAgentRepair(silent ? std::optional(AgentRepair::failedRepair()) : std::nullopt);
                finish(done);
            });
        });
}

void SetupModel::pollAgent()
{
    if (m_isDemo || m_polling)
        return;
    m_polling = true;
    m_pollTimer.start(m_services.pollPeriod);
}

void SetupModel::stopPollingAgent()
{
    m_polling = false;
    m_pollTimer.stop();
}

bool SetupModel::isPollingAgent() const
{
    return m_polling;
}

void SetupModel::pollTick()
{
    if (!m_polling)
        return;
    const auto again = [this] {
        if (m_polling)
            m_pollTimer.start(m_services.pollPeriod);
    };
    if (m_services.applicationActive && m_services.applicationActive())
        refreshAgent(again);
    else
        again();
}

// ---- client installation ----

void SetupModel::install(const ClientConfiguration &client, Done done)
{
    if (const auto refused = serverPathRefusal()) {
        setInstallError(refused);
        return finish(done);
    }
    setInstallError(std::nullopt);
    // Writing the bundle and starting the client's app are quick and happen here; only the
    // client itself takes its time, after it started.
    const QByteArray icon = iconPNG();
    setInstallError(installClient(client, serverURL(), icon.isEmpty() ? std::nullopt : std::optional(icon),
                                  platform::appPrivateFolder()));
    finish(done);
}

QByteArray SetupModel::iconPNG() const
{
    return appIconPNG().value_or(QByteArray());
}

void SetupModel::revealApp()
{
    // What a user must fix on Linux is the access to MoneyMoney's database: show the file, or the
    // nearest folder above it that exists.
    std::filesystem::path path = m_services.location.databaseURL;
    std::error_code error;
    while (!path.empty() && path != path.root_path() && !std::filesystem::exists(path, error))
        path = path.parent_path();
    revealInFileManager(QString::fromStdString(path.string()));
}

} // namespace quillbrook::app
