/*
 * Builds the setup window's content from a header, a rounded box of four check rows split by
 * dividers, the client section and a footnote, and keeps those rows in step with the model. Each
 * model signal leads to one of the show methods. Each show method reads the model's current
 * values, picks a row state, text and button, and then refits the height. The four row buttons are
 * made once and handed to rows as needed, so the destructor deletes only those no row has taken
 * yet. The first show starts the model's work; later shows poll the agent, and hiding stops the
 * polling.
 */
#include "windows/SetupView.h"

#include "agent/ClientName.h"
#include "clients/ClientInstaller.h"
#include "look/BusyButton.h"
#include "look/FocusChain.h"
#include "look/FocusRing.h"
#include "look/Look.h"
#include "look/NestedLayouts.h"
#include "look/RoundedBox.h"
#include "model/SetupModel.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"
#include "windows/CheckRow.h"
#include "windows/ClientSection.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillbrook::app {

namespace {

// A line one pixel high that fills its width in the colour Look::separator gives for the palette;
// it sits between two check rows.
class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Look::separator(palette())); }
};

// Uses the application's window icon. When none is set, it decodes the PNG bytes from appIconPNG,
// and if those are absent or fail to load, the icon comes from an empty pixmap. The pixmap is
// asked for at size by size at the given device pixel ratio.
QPixmap appIcon(int size, qreal ratio)
{
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        QPixmap picture;
        if (const auto png = appIconPNG())
            picture.loadFromData(*png, "PNG");
        icon = QIcon(picture);
    }
    return icon.pixmap(QSize(size, size), ratio);
}

} // namespace

// With no method given, the client section starts with the first entry of client.methods().
SetupView::SetupView(SetupModel &model, ClientConfiguration client, std::optional<SetupMethod> method,
                     QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_access(new CheckRow(localized("Access to MoneyMoney Data")))
    , m_database(new CheckRow(localized("Database")))
    , m_agent(new CheckRow(localized("Background Service")))
    , m_sharing(new CheckRow(localized("Shared Accounts")))
    , m_client(new ClientSection(model, client, method.value_or(client.methods().front())))
{
    setObjectName("setup");
    setWindowTitle(QStringLiteral("Quillbrook"));
    m_access->setObjectName("accessRow");
    m_database->setObjectName("databaseRow");
    m_agent->setObjectName("agentRow");
    m_sharing->setObjectName("sharingRow");

    auto *layout = new QVBoxLayout(this);
    // No top margin here: the header brings its own 28 above the icon.
    layout->setContentsMargins(28, 0, 28, 24);
    layout->setSpacing(24);
    layout->addWidget(header());
    layout->addWidget(checksBox());
    layout->addWidget(m_client);
    auto *footnote = new QLabel(
        localized("Whatever Quillbrook passes to a language model ends up with the model’s provider unless the model "
                  "runs locally. The user alone is responsible for this; Quillbrook accepts no liability. Quillbrook "
                  "never discloses credentials or PINs."));
    Look::style(footnote, Look::TextStyle::footnote, true);
    layout->addWidget(footnote);
    // Only the width is fixed here; fitHeight fixes the height from what the wrapped texts need at
    // this width.
    setFixedWidth(contentWidth);
    new FocusRing(this);
    // The buttons must exist before the show calls below, which hand them to the rows.
    makeButtons();

    // Whether the database may be checked depends on access, so a change of access also redraws
    // the database row and its Check button.
    connect(&model, &SetupModel::accessChanged, this, [this] {
        showAccess();
        showDatabase();
    });
    connect(&model, &SetupModel::databaseChanged, this, &SetupView::showDatabase);
    for (auto signal : {&SetupModel::agentStatusChanged, &SetupModel::agentInfoChanged,
                        &SetupModel::agentErrorChanged, &SetupModel::agentRepairChanged})
        connect(&model, signal, this, &SetupView::showAgent);
    // Any of these can be what makes the catalog known or leaves agents without accounts, so each
    // one also tries the one-time request for Settings.
    for (auto signal : {&SetupModel::catalogChanged, &SetupModel::sharingChanged, &SetupModel::settingsFileErrorChanged}) {
        connect(&model, signal, this, [this] {
            showSharing();
            askForAccountsOnce();
        });
    }
    connect(m_client, &ClientSection::contentChanged, this, &SetupView::fitHeight);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_model.refresh();
    });
    // Every row is filled once from the model as it is now, before any signal arrives, and then
    // the view is sized.
    showAccess();
    showDatabase();
    showAgent();
    showSharing();
    fitHeight();
}

QWidget *SetupView::header()
{
    auto *header = new QWidget;
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel;
    icon->setObjectName("appIcon");
    // On a screen of ratio 1 or below the icon is still rendered at ratio 2, so the 72-wide label
    // always scales down from at least 144 device pixels.
    icon->setPixmap(appIcon(72, devicePixelRatioF() > 1 ? devicePixelRatioF() : 2));
    icon->setFixedSize(72, 72);
    icon->setScaledContents(true);
    auto *name = new QLabel(QStringLiteral("Quillbrook"));
    QFont nameFont = Look::font(Look::TextStyle::title);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    auto *tagline = new QLabel(localized("Access to MoneyMoney for AI agents"));
    Look::style(tagline, Look::TextStyle::title3, true, false);
    // The casts give the braced list a single element type.
    for (QWidget *item : {static_cast<QWidget *>(icon), static_cast<QWidget *>(name), static_cast<QWidget *>(tagline)})
        layout->addWidget(item, 0, Qt::AlignHCenter);
    return header;
}

QWidget *SetupView::checksBox()
{
    auto *box = new RoundedBox(10, RoundedBox::Fill::faint, false);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(m_access);
    layout->addWidget(new Divider);
    layout->addWidget(m_database);
    layout->addWidget(new Divider);
    layout->addWidget(m_agent);
    layout->addWidget(new Divider);
    layout->addWidget(m_sharing);
    return box;
}

// Joins the account count, the transaction count and the "as of" time with " · ". When the schema
// was not verified, its user version is added as a fourth part.
QString SetupView::databaseSummary(const DatabaseStatus &status, long long accounts, long long transactions)
{
    // "as of" and the date and time wrap as a whole, never between day and year nor leaving
    // "as of" at a line's end.
    QString asOf = localized("as of %@", {formattedDateTime(status.databaseModified)});
    asOf.replace(u' ', QChar::Nbsp);
    QStringList parts{localized("%@ accounts", {formattedCount(accounts)}),
                      localized("%@ transactions", {formattedCount(transactions)}), asOf};
    if (!status.schemaVerified)
        parts.append(localized("schema %lld not verified", {static_cast<long long>(status.userVersion)}));
    return parts.join(QStringLiteral(" · "));
}

// Gives a plain "No active sessions" when sessionCount() is 0. Otherwise it gives the localized
// count, then the printable client name of each listed session, joined by commas, with "…" added
// when moreSessions is set.
QString SetupView::sessionSummary(const agent::AgentStatus &info)
{
    if (info.sessionCount() == 0)
        return localized("No active sessions");
    QStringList clients;
    for (const agent::AgentStatus::Session &session : info.sessions)
        clients.append(QString::fromStdString(agent::printableClientName(session.client)));
    // An agent with very many sessions lists only the oldest.
    if (info.moreSessions)
        clients.append(QStringLiteral("…"));
    return localizedCount("%lld active sessions", static_cast<long long>(info.sessionCount())) + ": "
        + clients.join(QStringLiteral(", "));
}

SetupView::~SetupView()
{
    // A row's button belongs to the row from the first time it is shown there; one no row has
    // offered yet has no parent to delete it.
    for (QPushButton *button : std::initializer_list<QPushButton *>{m_reveal, m_check, m_enable, m_settings})
        if (button && !button->parent())
            delete button;
}

void SetupView::makeButtons()
{
    // The access row offers this button only when access is denied; a click asks the model to
    // reveal the app.
    m_reveal = CheckRow::smallButton(localized(AppLinuxTexts::showInFinder));
    connect(m_reveal, &QPushButton::clicked, this, [this] { m_model.revealApp(); });
    // A busy button, so that showDatabase can mark it while the check runs without swapping it for
    // another widget.
    m_check = CheckRow::smallBusyButton(localized("Check"));
    m_check->setObjectName("recheckButton");
    connect(m_check, &QPushButton::clicked, this, [this] {
        // Busy while the check runs: a second press finds it so (also one that comes otherwise than
        // as a key or a click).
        if (m_model.database().kind != DatabaseState::Kind::checking)
            m_model.checkDatabase();
    });
    m_enable = CheckRow::smallBusyButton(localized("Enable"));
    m_enable->setObjectName("enableButton");
    connect(m_enable, &QPushButton::clicked, this, [this] {
        // A click while enabling is under way does nothing, so enableAgent is started once per
        // round.
        if (m_enabling)
            return;
        // Shows that it works until the row shows the outcome, even when nothing changed; the
        // polls meanwhile leave it so.
        m_enabling = true;
        showAgent();
        // The view may be gone before either callback runs. The model is captured directly, and
        // the QPointer turns null with the view, so the final step is then skipped.
        QPointer<SetupView> view(this);
        SetupModel &model = m_model;
        model.enableAgent([&model, view] {
            // The agent's state is read again only after the registration, and only then does the
            // row leave its busy state, so it never shows the state from before the click.
            model.refreshAgent([view] {
                if (!view)
                    return;
                view->m_enabling = false;
                view->showAgent();
            });
        });
    });
    m_settings = CheckRow::smallButton(localized("Settings…"));
    m_settings->setObjectName("settingsButton");
    // The view only signals; whoever listens opens the Settings window.
    connect(m_settings, &QPushButton::clicked, this, &SetupView::settingsRequested);
}

// No answer yet shows the row as pending. Any answer other than granted or database-not-found
// counts as denied and offers the reveal button.
void SetupView::showAccess()
{
    using Access = SetupModel::Access;
    const auto access = m_model.access();
    if (!access) {
        m_access->setCheck(CheckRow::State::pending, std::nullopt);
    } else if (*access == Access::granted) {
        m_access->setCheck(CheckRow::State::ok, std::nullopt);
    } else if (*access == Access::databaseNotFound) {
        m_access->setCheck(CheckRow::State::failed,
                           localized(AppLinuxTexts::databaseNotFound, {m_model.databasePath()}));
    } else {
        m_access->setCheck(CheckRow::State::failed, localized(AppLinuxTexts::accessDenied), {m_reveal});
    }
    fitHeight();
}

void SetupView::showDatabase()
{
    const DatabaseState &database = m_model.database();
    // An access not known yet compares unequal to granted, so Check stays disabled until the
    // answer arrives.
    const bool canCheck = m_model.access() == SetupModel::Access::granted;
    m_check->setEnabled(canCheck);
    // The row keeps "Check" while the check runs, and with it the focus of the user who pressed it.
    m_check->setBusy(database.kind == DatabaseState::Kind::checking);
    m_check->setToolTip(canCheck ? QString()
                                 : localized("Quillbrook needs to read MoneyMoney’s database before it can check it."));
    switch (database.kind) {
    case DatabaseState::Kind::ready:
        // A ready state without a status is summed up from a default DatabaseStatus.
        m_database->setCheck(CheckRow::State::ok,
                         databaseSummary(database.status.value_or(DatabaseStatus{}), database.accounts,
                                         database.transactions),
                         {m_check});
        break;
    case DatabaseState::Kind::failed:
        m_database->setCheck(CheckRow::State::failed, database.failure, {m_check});
        break;
    case DatabaseState::Kind::unchecked:
        m_database->setCheck(CheckRow::State::waiting, std::nullopt, {m_check});
        break;
    case DatabaseState::Kind::checking:
        m_database->setCheck(CheckRow::State::pending, std::nullopt, {m_check});
        break;
    }
    fitHeight();
}

// The button's busy look and text follow m_enabling on every call, so the periodic polls keep it
// busy until the enable callback clears the flag.
void SetupView::showAgent()
{
    using Status = SetupModel::ServiceStatus;
    m_enable->setBusy(m_enabling);
    m_enable->setText(m_enabling ? localized("Enabling…") : localized("Enable"));
    // What the registration and the passes after it come to shows once they are over: meanwhile the
    // row keeps "Enable", and the focus on it.
    if (m_enabling) {
        fitHeight();
        return;
    }
    const auto &repair = m_model.agentRepair();
    // A repair is shown only while the service counts as enabled; with any other status, the last
    // branch runs whatever the repair says.
    if (m_model.agentStatus() == Status::enabled && repair) {
        switch (repair->kind) {
        case AgentRepair::Kind::waitingForClients:
            // The text differs by whether another copy holds the clients, and names the clients
            // still to restart as one phrase from conjunctionList.
            m_agent->setCheck(CheckRow::State::warning,
                          localized(repair->otherCopy ? "Still connected to another copy of Quillbrook. Quit and "
                                                        "reopen %@ to switch to this one."
                                                      : "Still connected to the previous version. Quit and reopen %@ "
                                                        "to switch to this one.",
                                    {conjunctionList(repair->clients)}));
            break;
        case AgentRepair::Kind::otherCopy:
            m_agent->setCheck(CheckRow::State::warning,
                          repair->path ? localized("Runs from another copy: %@", {*repair->path})
                                       : localized("Runs an earlier version of Quillbrook."));
            break;
        case AgentRepair::Kind::unreachable:
            m_agent->setCheck(CheckRow::State::warning, localized("Registered but not reachable."));
            break;
        case AgentRepair::Kind::moveToApplications:
            m_agent->setCheck(CheckRow::State::failed, localized(AppLinuxTexts::moveToApplications));
            break;
        case AgentRepair::Kind::failed:
            // Registering again is what helps after the one automatic repair.
            m_agent->setCheck(CheckRow::State::failed, localized(AppLinuxTexts::serviceDoesNotStart), {m_enable});
            break;
        }
    } else if (m_model.agentStatus() == Status::enabled) {
        // Enabled without agent info yet means no answer from the agent so far, and the row waits
        // with "Starting…".
        if (const auto &info = m_model.agentInfo())
            m_agent->setCheck(CheckRow::State::ok, sessionSummary(*info));
        else
            m_agent->setCheck(CheckRow::State::pending, localized("Starting…"));
    } else {
        // Linux has no approval step: every state but enabled offers to enable the service.
        m_agent->setCheck(CheckRow::State::failed, m_model.agentError(), {m_enable});
    }
    fitHeight();
}

// A broken settings file comes first, then a catalog not loaded yet, then the number of accounts
// agents see under the current sharing. For example, 2 of 5 accounts shared without "all accounts"
// shows "2 of 5 accounts". With 0 visible, the warning shows even when "all accounts" is on.
void SetupView::showSharing()
{
    const auto &catalog = m_model.catalog();
    if (const auto &broken = m_model.settingsFileError()) {
        // Agents share nothing while the file is broken: say why, rather than "no accounts".
        m_sharing->setCheck(CheckRow::State::failed, *broken, {m_settings});
    } else if (!catalog) {
        m_sharing->setCheck(CheckRow::State::waiting, std::nullopt, {m_settings});
    } else {
        const auto visible = static_cast<long long>(catalog->visibleAccounts(m_model.sharing()).size());
        const auto total = static_cast<long long>(catalog->accounts.size());
        if (visible == 0)
            m_sharing->setCheck(CheckRow::State::warning, localized("Agents see no accounts until you share some."),
                            {m_settings});
        else if (m_model.sharing().allAccounts)
            m_sharing->setCheck(CheckRow::State::ok, localized("All accounts, also new ones"), {m_settings});
        else
            m_sharing->setCheck(CheckRow::State::ok,
                            localized("%@ of %@ accounts", {formattedCount(visible), formattedCount(total)}),
                            {m_settings});
    }
    fitHeight();
}

// Emits settingsRequested at most once in the view's life, only while it is visible and the
// catalog is loaded with no account visible to agents. Calls that fail these tests leave the flag
// unset, so a later one can still ask.
void SetupView::askForAccountsOnce()
{
    const auto &catalog = m_model.catalog();
    if (m_askedForAccounts || !isVisible() || !catalog || !catalog->visibleAccounts(m_model.sharing()).empty())
        return;
    m_askedForAccounts = true;
    emit settingsRequested();
}

void SetupView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first show starts the checks unless startChecks already ran. Later shows poll the agent
    // at once, since hiding stopped the polling.
    if (!m_started)
        startChecks();
    else
        m_model.pollAgent();
    // Once the window it is in has mapped (the first results may be in already): Settings then
    // opens above it, not under it.
    QTimer::singleShot(0, this, &SetupView::askForAccountsOnce);
}

// m_started makes the model's setup run once per view. The agent is polled after setup even if the
// view is gone, but done runs only while the view exists.
void SetupView::startChecks(std::function<void()> done)
{
    if (m_started)
        return;
    m_started = true;
    m_model.setUpAgent([model = &m_model, view = QPointer<SetupView>(this), done = std::move(done)] {
        model->pollAgent();
        if (view && done)
            done();
    });
}

void SetupView::hideEvent(QHideEvent *event)
{
    // Polling stops while the view is hidden; the next showEvent resumes it.
    m_model.stopPollingAgent();
    QWidget::hideEvent(event);
}

// FocusChain decides the Tab order first; only when it returns false does Qt's own chain move the
// focus.
bool SetupView::focusNextPrevChild(bool next)
{
    return FocusChain::move(this, next) || QWidget::focusNextPrevChild(next);
}

bool SetupView::event(QEvent *event)
{
    // The base class handles the event first, so the layout has done its own work before fitHeight
    // measures it.
    const bool handled = QWidget::event(event);
    // A text or a part shown or hidden deep inside reaches this layout only through the posted
    // requests of the layouts between; the last one arrives here.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void SetupView::fitHeight()
{
    QLayout *content = layout();
    // Without a layout there is nothing to measure.
    if (!content)
        return;
    // Settled from the innermost out now, the height is right at once.
    NestedLayouts::settle(this);
    // The width is fixed, so the height is what the wrapped texts need at that width.
    const int height = content->totalHeightForWidth(contentWidth);
    // A height of 0 is never applied, and an unchanged one is skipped, so the many calls from the
    // show methods and layout requests cause no needless resize.
    if (height > 0 && height != this->height())
        setFixedHeight(height);
}

} // namespace quillbrook::app
