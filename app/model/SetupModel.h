#pragma once

#include "agent/AgentStatus.h"
#include "banking/Catalog.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyLocation.h"
#include "model/AgentRepair.h"
#include "model/DatabaseState.h"
#include "model/DatabaseWorker.h"
#include "model/SetupServices.h"
#include "platform/AgentService.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillbrook::app {

struct ClientConfiguration;
class SettingsFileWatcher;

// The one model behind the setup window and the account-sharing settings: what the checks
// found, the user's sharing choice and the state of the background agent.
//
// Main thread only. Every blocking step (the database object, the agent client, systemctl)
// runs on a worker and its result is applied back on the main thread; results arriving after
// the model is gone are dropped. Asynchronous operations take an optional `done`, called on
// the main thread once they are over. None of them throws: every failure ends as state.
//
// Each property has its change signal. access, agentStatus, agentError, agentRepair,
// installError, settingsError, settingsFileError and sharing signal only real changes; database, agentInfo and
// catalog signal every assignment.
class SetupModel : public QObject {
    Q_OBJECT

public:
    using Access = MoneyMoneyLocation::Access;
    using ServiceStatus = platform::AgentService::Status;
    using Done = std::function<void()>;

    // The app's model (isDemo false) or a demo model for window shots (isDemo true), on the
    // real services. A demo model writes no preference, starts with nothing shared, and its
    // refresh(), setUpAgent() and pollAgent() do nothing.
    explicit SetupModel(bool isDemo = false, QObject *parent = nullptr);
    // A model on the given services (tests).
    SetupModel(SetupServices services, bool isDemo, QObject *parent = nullptr);
    ~SetupModel() override;

    // The demo model of window shots: access as given, the agent enabled, and with any access
    // but denied a ready database of 12 accounts and 8431 transactions as of 2 November 2026,
    // 09:41, a made-up catalog of three groups with "Personal" shared, and one session of
    // "Claude"; with denied only an agent without sessions.
    static std::unique_ptr<SetupModel> demo(Access access, QObject *parent = nullptr);

    // ---- state ----
    std::optional<Access> access() const { return m_access; }
    const DatabaseState &database() const { return m_database; }
    ServiceStatus agentStatus() const { return m_agentStatus; }
    const std::optional<agent::AgentStatus> &agentInfo() const { return m_agentInfo; }
    // Why the agent is not enabled: the last registration's failure (kept until one succeeds), or,
    // when none failed, what the service manager's status says ("systemd does not report …" for a
    // registration that enabled nothing or a service disabled since, the missing user manager).
    const std::optional<QString> &agentError() const { return m_agentError; }
    const std::optional<AgentRepair> &agentRepair() const { return m_agentRepair; }
    const std::optional<QString> &installError() const { return m_installError; }
    const std::optional<Catalog> &catalog() const { return m_catalog; }
    const AccountAccess &sharing() const { return m_sharing; }
    // Why the last preference write failed ("The setting could not be saved: …"); cleared by
    // the next write that succeeds.
    const std::optional<QString> &settingsError() const { return m_settingsError; }
    // Why the stored sharing choice could not be read (the settings file's own text, which names
    // the file and what is wrong with it); sharing then shows nothing shared. Read again at every
    // refresh() until the file reads.
    const std::optional<QString> &settingsFileError() const { return m_settingsFileError; }
    bool isDemo() const { return m_isDemo; }
    // How soon after another program's last change to the settings file the model shows it.
    static constexpr std::chrono::milliseconds settingsSettle{200};

    // The path of quillbrook-mcp that client configurations, install links and the desktop
    // extension name: beside this program, or /usr/lib/quillbrook/quillbrook-mcp in a demo.
    QString serverURL() const;
    // Why serverURL() must not be handed to clients: the program folder's name is not UTF-8, and a
    // text cannot keep its bytes, so the path would name another folder. Nothing when it may.
    std::optional<QString> serverPathRefusal() const;
    // The program folder ("bundle path") as found, links not resolved.
    QString programFolder() const;
    // MoneyMoney's database file, whose access refresh() probes.
    QString databasePath() const;

    // Every assignment writes "all_accounts" and "shared_accounts" in one replace of the
    // preferences file (also an equal value), unless this is a demo. A failed write keeps the
    // stored choice on show and sets settingsError.
    void setSharing(const AccountAccess &sharing);
    // Records a failed preference write of another setting (the settings window's own keys);
    // nothing clears it but the next successful write.
    void setSettingsError(std::optional<QString> error);

    // Direct assignments: for window shots (demo models), tests, and the client section, which
    // clears installError when the user picks another client.
    void setAccess(std::optional<Access> access);
    void setDatabase(DatabaseState database);
    void setAgentStatus(ServiceStatus status);
    void setAgentInfo(std::optional<agent::AgentStatus> info);
    void setAgentError(std::optional<QString> error);
    void setAgentRepair(std::optional<AgentRepair> repair);
    void setInstallError(std::optional<QString> error);
    void setCatalog(std::optional<Catalog> catalog);

    // ---- checks ----
    // Checks the database: checking, then ready with the status and counts (and the catalog
    // reloaded) or failed with the text the window shows. Does not look at isDemo.
    void checkDatabase(Done done = {});
    // Probes access, checks the database the first time access is granted, reads a ready database
    // again (its counts, date and catalog in one read; a failed read keeps them all), then
    // refreshes the agent. A demo returns at once.
    void refresh(Done done = {});

    // ---- background service ----
    // First set-up when the window shows: registers the agent when it is not registered (or
    // no manager was found), then refresh(). A demo returns at once.
    void setUpAgent(Done done = {});
    // Registers the agent: agentError is the failure or nothing, then agentStatus is read.
    // Service-manager steps run in the order they are asked for, so a refreshAgent() started
    // right after reads the registration this one made.
    void enableAgent(Done done = {});
    // One pass: reads the registration, asks the agent for its status and replaces or repairs
    // it where needed (at most one automatic re-registration per run). agentRepair changes once
    // the pass has decided, never cleared on the way; a single unanswered request decides nothing
    // and leaves it as it is.
    void refreshAgent(Done done = {});
    // Calls refreshAgent() every 5 seconds while the application is active, until
    // stopPollingAgent(). A demo does not poll.
    void pollAgent();
    void stopPollingAgent();
    bool isPollingAgent() const;

    // ---- client installation (wired to the client catalogue's operations) ----
    // Installs Quillbrook's server into client `client` with one click; failures end in
    // installError.
    void install(const ClientConfiguration &client, Done done = {});
    // The app's icon as a 512 by 512 RGBA PNG; empty when it cannot be made.
    QByteArray iconPNG() const;
    // Shows MoneyMoney's database file (else its nearest existing folder) in the file manager.
    void revealApp();

signals:
    void accessChanged();
    void databaseChanged();
    void agentStatusChanged();
    void agentInfoChanged();
    void agentErrorChanged();
    void agentRepairChanged();
    void installErrorChanged();
    void catalogChanged();
    void sharingChanged();
    void settingsErrorChanged();
    void settingsFileErrorChanged();
    // Another program (an editor, a script, a settings sync, or the Settings window's own writer
    // of "sql_queries") left other values in the settings file than the model last saw, or broke
    // or mended it; the model's own sharing writes do not count. sharing and settingsFileError
    // already show it; readers of other keys read them again. Not in a demo.
    void settingsFileChanged();

private:
    // Runs `work` on a thread of `pool` or on `worker`, then `apply` with its result on the main
    // thread (dropped when the model is gone). The agent client goes to Qt's global pool, the
    // service manager to the model's serial worker, the database object to the model's database
    // worker, whose thread ends with the model.
    template <typename Work, typename Apply> void onWorker(QThreadPool *pool, Work work, Apply apply);
    template <typename Work, typename Apply> void onWorker(DatabaseWorker &worker, Work work, Apply apply);
    template <typename Result, typename Apply> void whenDone(QFuture<Result> future, Apply apply);
    void judgeAgent(const agent::AgentStatus &info, Done done);
    void reregisterAutomatically(bool otherCopy, Done done);
    void reregisterAgent(Done done);
    // agentError and agentStatus from what a registration came to.
    void setRegistrationOutcome(const platform::AgentService::Registration &registration);
    void askAgentForStatus(std::function<void(std::optional<agent::AgentStatus>)> then);
    void writeSharing();
    // Takes the stored sharing choice, or nothing shared and settingsFileError when it cannot be
    // read. Emits nothing for the sharing itself: the callers compare.
    void readSharing();
    void setSettingsFileError(std::optional<QString> error);
    // Shows what the settings file holds after a change to it, where that is not what was seen.
    void followSettingsFile();
    // The file's values as one text, or its error: what followSettingsFile() compares.
    std::string settingsFileState() const;
    void pollTick();

    SetupServices m_services;
    const bool m_isDemo;

    std::optional<Access> m_access;
    DatabaseState m_database;
    ServiceStatus m_agentStatus = ServiceStatus::notRegistered;
    std::optional<agent::AgentStatus> m_agentInfo;
    std::optional<QString> m_agentError;
    std::optional<AgentRepair> m_agentRepair;
    std::optional<QString> m_installError;
    std::optional<Catalog> m_catalog;
    AccountAccess m_sharing;
    std::optional<QString> m_settingsError;
    std::optional<QString> m_settingsFileError;
    SettingsFileWatcher *m_settingsWatcher = nullptr;
    std::string m_settingsSeen;

    int m_unreachableChecks = 0;
    bool m_reregistered = false;

    QTimer m_pollTimer;
    bool m_polling = false;
    // systemctl steps run one at a time, in the order they were asked for.
    QThreadPool m_serviceWorker;
    // Last, so that it is gone (its thread joined) before anything its work holds.
    DatabaseWorker m_databaseWorker;
};

} // namespace quillbrook::app
