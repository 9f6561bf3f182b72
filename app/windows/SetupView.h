#pragma once

#include "agent/AgentStatus.h"
#include "clients/ClientConfiguration.h"
#include "clients/SetupMethod.h"
#include "database/DatabaseStatus.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

class QPushButton;

namespace quillbrook::app {

class BusyButton;
class CheckRow;
class ClientSection;
class SetupModel;

// The setup window's content, 560 wide: the header, the four checks, the client section and the
// footnote. It shows the one model and drives it: sets up and polls the agent while shown,
// refreshes whenever the app becomes active, and asks for the Settings window once when agents
// see no account.
class SetupView : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 560;

    SetupView(SetupModel &model, ClientConfiguration client = ClientConfiguration::claudeDesktop,
              std::optional<SetupMethod> method = std::nullopt, QWidget *parent = nullptr);
    ~SetupView() override;

    static QString databaseSummary(const DatabaseStatus &status, long long accounts, long long transactions);
    static QString sessionSummary(const agent::AgentStatus &info);

    CheckRow *accessRow() const { return m_access; }
    CheckRow *databaseRow() const { return m_database; }
    CheckRow *agentRow() const { return m_agent; }
    CheckRow *sharingRow() const { return m_sharing; }
    ClientSection *clientSection() const { return m_client; }
    bool askedForAccounts() const { return m_askedForAccounts; }

    // Starts the first round of the model's work (the agent set up, the checks, the agent asked)
    // unless it started; showing the view starts it otherwise. `done` runs once that round's
    // results are on show: the window can then be shown at the size it keeps.
    void startChecks(std::function<void()> done = {});

signals:
    // The view wants the Settings window with the account sharing.
    void settingsRequested();

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *header();
    QWidget *checksBox();
    void showAccess();
    void showDatabase();
    void showAgent();
    void showSharing();
    // The rows' buttons, made once and changed in place: the agent's poll shows its row again every
    // few seconds, and a button the keyboard has reached must keep the focus, also through its own
    // action, which it shows as busy.
    void makeButtons();
    void askForAccountsOnce();
    void fitHeight();

    SetupModel &m_model;
    CheckRow *m_access;
    CheckRow *m_database;
    CheckRow *m_agent;
    CheckRow *m_sharing;
    ClientSection *m_client;
    QPushButton *m_reveal = nullptr;
    BusyButton *m_check = nullptr;
    BusyButton *m_enable = nullptr;
    QPushButton *m_settings = nullptr;
    // From a click on "Enable" until the row shows its outcome; the row stays as it was meanwhile.
    bool m_enabling = false;
    bool m_askedForAccounts = false;
    bool m_started = false;
};

} // namespace quillbrook::app
