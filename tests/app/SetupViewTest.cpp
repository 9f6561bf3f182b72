/*
 * Drives a SetupView through a SetupModel and checks what each row of the view shows. Each test
 * changes the model through its setters and reads the view straight back, so the rows are expected
 * to follow the model without the event loop running. Some tests then run the event loop to check
 * that nothing moves afterwards. Shown and expectRow reduce a row to its state, optional detail
 * line and pressable buttons, so a table of cases can be compared in one loop. placement reduces a
 * row to the geometry of its visible parts. The fixture fixes the locale and time zone, so numbers
 * and times format the same on every machine.
 */
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "look/BusyButton.h"
#include "model/SetupModel.h"
#include "windows/CheckRow.h"
#include "windows/ClientSection.h"
#include "windows/SetupView.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

using State = CheckRow::State;

// What a row shows: its state, detail (none: no second line) and buttons with whether each can be
// pressed (enabled, and not busy with its action).
struct Shown {
    // The state the row's icon is expected to show.
    State state;
    std::optional<QString> detail;
    // Buttons in the row's own order, each with its text; order matters because expectRow compares
    // the whole vector at once.
    std::vector<std::pair<QString, bool>> buttons;
};

// Compares one row with the expected Shown and tags every failure with label, so a failing case in
// a table can be told apart. The detail is checked through hasDetail first, so an empty second
// line and no second line stay distinct.
void expectRow(const CheckRow *row, const Shown &expected, const std::string &label)
{
    EXPECT_EQ(row->state(), expected.state) << label;
    EXPECT_EQ(row->hasDetail(), expected.detail.has_value()) << label;
    if (expected.detail) {
        EXPECT_EQ(row->detail().toStdString(), expected.detail->toStdString()) << label;
    }
    std::vector<std::pair<QString, bool>> buttons;
    for (const QPushButton *button : row->buttons()) {
        // A BusyButton that is busy counts as not pressable even while it is enabled; a plain
        // QPushButton only has to be enabled.
        const auto *busy = qobject_cast<const BusyButton *>(button);
        buttons.emplace_back(button->text(), button->isEnabled() && !(busy && busy->isBusy()));
    }
    EXPECT_EQ(buttons, expected.buttons) << label;
}

class SetupViewTest : public ::testing::Test {
protected:
    SetupViewTest()
    {
        // Detail texts use en_US grouping and formats from here on; for example 4311 shows as
        // 4,311.
        QLocale::setDefault(QLocale("en_US"));
    }
    // m_locale was default-constructed before the constructor body ran, so it holds the default
    // locale from before the test, and that locale is put back here.
    ~SetupViewTest() override { QLocale::setDefault(m_locale); }

    QLocale m_locale;
    // Sets the time zone to UTC for the test's lifetime, so a fixed instant formats to the same
    // clock time everywhere.
    support::TimeZone m_zone{"UTC0"};
    SetupModel model{true};
    // Declared after model, so it is built on a model that already exists and is destroyed before
    // that model.
    SetupView view{model};
};

TEST_F(SetupViewTest, AccessRowShowsEachProbeResult)
{
    using Access = SetupModel::Access;
    struct Case {
        std::optional<Access> access;
        Shown shown;
    };
    // All cases run on one model and one view, so each case also checks that the row drops what
    // the previous case showed, such as the button of the denied case.
    for (const Case &c : {
             Case{std::nullopt, {State::pending, std::nullopt, {}}},
             Case{Access::granted, {State::ok, std::nullopt, {}}},
             // The path looked at, and where on Linux the file comes from.
             Case{Access::databaseNotFound,
                  {State::failed,
                   "MoneyMoney’s database was not found at " + model.databasePath() +
                       ". Copy the folder Library/Containers/com.moneymoney-app.retail from your Mac’s home folder "
                       "into your home folder here.",
                   {}}},
             Case{Access::denied,
                  {State::failed,
                   "Quillbrook cannot read MoneyMoney’s database. Make sure your user may read it and every folder "
                   "above it.",
                   {{"Show in File Manager", true}}}},
         }) {
        // The view is read right after the setter, with no event loop in between.
        model.setAccess(c.access);
        // Failures are labelled with the numeric access value, or none when no probe result
        // exists.
        expectRow(view.accessRow(), c.shown, c.access ? std::to_string(int(*c.access)) : "none");
    }
    EXPECT_EQ(view.accessRow()->title(), "Access to MoneyMoney Data");
    // The path in the not-found text comes from the model, and the model's path has to be the
    // standard location's database URL.
    EXPECT_EQ(model.databasePath().toStdString(), MoneyMoneyLocation::standard().databaseURL.string());
}

TEST_F(SetupViewTest, DatabaseRowShowsEachStateAndChecksOnlyWithAccess)
{
    // status is a database read whose schema was verified; unknownSchema differs only by an
    // unverified schema with user version 221, which the detail is expected to append as schema
    // 221 not verified.
    DatabaseStatus status;
    // A fixed instant; with the fixture's UTC zone and en_US locale it is expected to format
    // exactly as in asOf.
    status.databaseModified = std::chrono::system_clock::time_point(std::chrono::seconds(1793612460));
    status.schemaVerified = true;
    DatabaseStatus unknownSchema = status;
    unknownSchema.schemaVerified = false;
    unknownSchema.userVersion = 221;
    // No break inside the date and time, nor after "as of".
    const QString asOf = QString("as\u00a0of\u00a0Nov\u00a02,\u00a02026,\u00a09:41") + QChar(0x202F) + "AM";
    struct Case {
        std::optional<SetupModel::Access> access;
        DatabaseState database;
        Shown shown;
    };
    // Check can be pressed only with granted access and no check running; a failure shows its
    // message as detail; and the account count is not made singular, so 1 reads as 1 accounts.
    for (const Case &c : {
             Case{std::nullopt, DatabaseState::unchecked(), {State::waiting, std::nullopt, {{"Check", false}}}},
             Case{SetupModel::Access::granted, DatabaseState::unchecked(), {State::waiting, std::nullopt, {{"Check", true}}}},
             // "Check" stays while it works, and with it the focus of whoever pressed it.
             Case{SetupModel::Access::granted, DatabaseState::checking(), {State::pending, std::nullopt, {{"Check", false}}}},
             Case{SetupModel::Access::granted, DatabaseState::ready(status, 12, 4311),
                  {State::ok, "12 accounts · 4,311 transactions · " + asOf, {{"Check", true}}}},
             Case{SetupModel::Access::granted, DatabaseState::ready(unknownSchema, 1, 0),
                  {State::ok, "1 accounts · 0 transactions · " + asOf + " · schema 221 not verified", {{"Check", true}}}},
             Case{SetupModel::Access::denied, DatabaseState::failed("It broke."), {State::failed, "It broke.", {{"Check", false}}}},
         }) {
        // Access is set before the database state, so each case is seen with its own access
        // already in place.
        model.setAccess(c.access);
        model.setDatabase(c.database);
        // The expected detail, or - when there is none, labels the failures of this case.
        expectRow(view.databaseRow(), c.shown, c.shown.detail.value_or("-").toStdString());
        // A disabled "Check" says why.
        for (const QPushButton *button : view.databaseRow()->buttons())
            EXPECT_EQ(button->toolTip().isEmpty(), button->isEnabled()) << c.shown.detail.value_or("-").toStdString();
    }
}

TEST_F(SetupViewTest, BackgroundServiceRowShowsStatusRepairsAndSessions)
{
    using Status = SetupModel::ServiceStatus;
    // none reports a version and no sessions; two, one and cut start as copies of it and add
    // sessions.
    agent::AgentStatus none;
    none.version = "1.0";
    agent::AgentStatus two = none;
    two.sessions = {{"Claude", {}}, {"Cursor", {}}};
    agent::AgentStatus one = none;
    one.sessions = {{"Claude", {}}};
    // A name that holds terminal commands, and sessions the agent counts but does not list.
    agent::AgentStatus cut = none;
    cut.sessions = {{"evil\x1b[2J", {}}};
    // One listed session plus moreSessions 2 makes the count 3, and a trailing …, stands for the
    // names not listed; the escape character in the listed name is expected to show as U+FFFD.
    cut.moreSessions = 2;
    struct Case {
        const char *label;
        Status status;
        std::optional<AgentRepair> repair;
        std::optional<agent::AgentStatus> info;
        std::optional<QString> error;
        Shown shown;
    };
    // In these cases a repair, when present, sets state and text even when session info exists, as
    // in previous version; of the enabled cases only a failed repair offers Enable; notRegistered
    // shows no detail at all; and for notFound the error text is the detail.
    for (const Case &c : {
             Case{"starting", Status::enabled, {}, {}, {}, {State::pending, "Starting…", {}}},
             Case{"no sessions", Status::enabled, {}, none, {}, {State::ok, "No active sessions", {}}},
             Case{"one session", Status::enabled, {}, one, {}, {State::ok, "1 active session: Claude", {}}},
             Case{"two sessions", Status::enabled, {}, two, {}, {State::ok, "2 active sessions: Claude, Cursor", {}}},
             Case{"more than listed", Status::enabled, {}, cut, {}, {State::ok, "3 active sessions: evil\uFFFD[2J, …", {}}},
             Case{"previous version", Status::enabled, AgentRepair::waitingForClients({"Claude", "Cursor", "Zed"}, false), two, {},
                  {State::warning, "Still connected to the previous version. Quit and reopen Claude, Cursor, and Zed to switch to this one.", {}}},
             Case{"other copy", Status::enabled, AgentRepair::waitingForClients({"Claude"}, true), {}, {},
                  {State::warning, "Still connected to another copy of Quillbrook. Quit and reopen Claude to switch to this one.", {}}},
             Case{"runs elsewhere", Status::enabled, AgentRepair::anotherCopy(QString("/opt/q")), {}, {},
                  {State::warning, "Runs from another copy: /opt/q", {}}},
             Case{"earlier version", Status::enabled, AgentRepair::anotherCopy(std::nullopt), {}, {},
                  {State::warning, "Runs an earlier version of Quillbrook.", {}}},
             Case{"unreachable", Status::enabled, AgentRepair::unreachableAgent(), {}, {},
                  {State::warning, "Registered but not reachable.", {}}},
             Case{"transient", Status::enabled, AgentRepair::moveToApplications(), {}, {},
                  {State::failed, "Quillbrook runs from a temporary location. Install it and open it from there.", {}}},
             Case{"failed", Status::enabled, AgentRepair::failedRepair(), {}, {},
                  {State::failed, "The background service does not start. “Enable” registers it again.", {{"Enable", true}}}},
             Case{"not registered", Status::notRegistered, AgentRepair::failedRepair(), none, {},
                  {State::failed, std::nullopt, {{"Enable", true}}}},
             Case{"not found with error", Status::notFound, {}, {}, QString("No systemd user session."),
                  {State::failed, "No systemd user session.", {{"Enable", true}}}},
         }) {
        // All four setters run for every case, so no value from the previous case carries over.
        model.setAgentStatus(c.status);
        model.setAgentRepair(c.repair);
        model.setAgentInfo(c.info);
        model.setAgentError(c.error);
        expectRow(view.agentRow(), c.shown, c.label);
    }
}

// Where each part of a row is and whether it shows, as the screen's next frame would draw it.
std::vector<std::string> placement(const QWidget *row)
{
    // Formats one part as its name followed by x,y and width×height.
    const auto place = [](const QString &name, const QRect &rect) {
        return QStringLiteral("%1 at %2,%3 %4×%5")
            .arg(name)
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height())
            .toStdString();
    };
    // The row's own geometry is in its parent's coordinates; each part is mapped into the row's
    // coordinates, so the parts only move when they move inside the row.
    std::vector<std::string> parts{place("row", row->geometry())};
    // findChildren searches all descendants, and isVisible is false while any ancestor is hidden,
    // so only parts that would be drawn are listed.
    for (const QWidget *part : row->findChildren<QWidget *>()) {
        if (!part->isVisible())
            continue;
        QString name = part->metaObject()->className();
        // Buttons also carry their text, so two buttons of one row stay apart.
        if (const auto *button = qobject_cast<const QPushButton *>(part))
            name += " " + button->text();
        parts.push_back(place(name, QRect(part->mapTo(row, QPoint(0, 0)), part->size())));
    }
    return parts;
}

// A new state of the agent row is laid out before anything is drawn: its text, its button and
// its icon have their places at once, the same as after the event loop ran, and the text has
// the room its lines need.
TEST_F(SetupViewTest, TheAgentRowIsLaidOutBeforeItsNewStateIsDrawn)
{
    using Status = SetupModel::ServiceStatus;
    agent::AgentStatus none;
    none.version = "1.0";
    // The view is shown and laid out once before the steps, so every step starts from a settled
    // layout.
    view.show();
    QApplication::processEvents();
    struct Step {
        const char *label;
        Status status;
        std::optional<AgentRepair> repair;
        std::optional<agent::AgentStatus> info;
        std::optional<QString> error;
    };
    // A text long enough to wrap over several lines; the steps move between it and short texts, so
    // the row has to grow and shrink.
    const QString noUserManager = "No systemd user session is running, so the background service cannot be "
                                  "registered. Quillbrook’s MCP server still works without it.";
    // Steps change the row's height both ways: a short detail, a failed repair with a button, back
    // to short, the long text, no detail while starting, a warning and the long text again.
    for (const Step &step : {
             Step{"no sessions", Status::enabled, {}, none, {}},
             Step{"does not start", Status::enabled, AgentRepair::failedRepair(), {}, {}},
             Step{"no sessions again", Status::enabled, {}, none, {}},
             Step{"no user manager", Status::notFound, {}, {}, noUserManager},
             Step{"starting", Status::enabled, {}, {}, {}},
             Step{"previous version", Status::enabled, AgentRepair::waitingForClients({"Claude", "Cursor", "Zed"}, false), none, {}},
             Step{"no user manager again", Status::notFound, {}, {}, noUserManager},
         }) {
        model.setAgentStatus(step.status);
        model.setAgentRepair(step.repair);
        model.setAgentInfo(step.info);
        model.setAgentError(step.error);
        const CheckRow *row = view.agentRow();
        // Placement and height taken right after the setters, before any queued layout or resize
        // event is handled.
        const auto atOnce = placement(row);
        const int viewHeight = view.height();
        for (const QLabel *label : row->findChildren<QLabel *>()) {
            // Every visible wrapping label must already be as tall as its text needs at its
            // current width, or its lines would be cut until a later layout.
            if (label->isVisible() && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << step.label << ": " << label->text().toStdString();
            }
        }
        // Handles every pending event; afterwards nothing may have moved and the view's height
        // must be the same.
        QApplication::processEvents();
        EXPECT_EQ(atOnce, placement(row)) << step.label;
        EXPECT_EQ(viewHeight, view.height()) << step.label;
    }
}

TEST_F(SetupViewTest, SharedAccountsRowCountsWhatAgentsSee)
{
    // The catalog holds ten accounts, three under Three and the seven in ten under Seven, so
    // sharing only Three reads 3 of 10 accounts.
    std::vector<std::string> ten;
    for (int index = 0; index < 7; ++index)
        ten.push_back("Other " + std::to_string(index));
    const Catalog catalog = Catalog::madeUp("All", {{"Three", {"a", "b", "c"}}, {"Seven", ten}});
    struct Case {
        const char *label;
        std::optional<Catalog> catalog;
        AccountAccess sharing;
        Shown shown;
    };
    // Settings… can be pressed in every case, even before a catalog exists.
    const std::vector<std::pair<QString, bool>> settings{{"Settings…", true}};
    for (const Case &c : {
             // A default AccountAccess shares nothing; sharing all of an empty catalog also leaves
             // agents with no accounts and gives the same warning.
             Case{"no catalog", std::nullopt, {}, {State::waiting, std::nullopt, settings}},
             Case{"nothing shared", catalog, {}, {State::warning, "Agents see no accounts until you share some.", settings}},
             Case{"all of none", Catalog::madeUp("All", {}), AccountAccess::all(),
                  {State::warning, "Agents see no accounts until you share some.", settings}},
             Case{"all", catalog, AccountAccess::all(), {State::ok, "All accounts, also new ones", settings}},
             Case{"three of ten", catalog, AccountAccess{false, {"Three"}}, {State::ok, "3 of 10 accounts", settings}},
         }) {
        model.setCatalog(c.catalog);
        model.setSharing(c.sharing);
        expectRow(view.sharingRow(), c.shown, c.label);
    }
}

TEST_F(SetupViewTest, AsksForTheSettingsOnceWhenAgentsSeeNoAccount)
{
    QSignalSpy asked(&view, &SetupView::settingsRequested);
    view.show();
    // Loading a catalog while nothing is shared asks for the settings once, before this returns.
    model.setCatalog(Catalog::madeUp("All", {{"A", {"x"}}}));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(view.askedForAccounts());
    // Sharing something, sharing nothing again and loading the same catalog again must not ask a
    // second time; askedForAccounts remembers the first request.
    model.setSharing(AccountAccess{false, {"x"}});
    model.setSharing(AccountAccess{});
    model.setCatalog(model.catalog());
    EXPECT_EQ(asked.size(), 1);
    // The button opens it whenever the user asks.
    view.sharingRow()->button("Settings…")->click();
    EXPECT_EQ(asked.size(), 2);
}

// After every choice of client and method the view is as high as its content needs, at once and
// still after the event loop ran: as high as a view that starts with that choice.
TEST_F(SetupViewTest, FitsItsContentAtOnceAfterEveryClientAndMethod)
{
    view.show();
    ClientSection *section = view.clientSection();
    // setCurrentIndex alone does not emit activated, which Qt emits only for a user's choice, so
    // it is emitted here as the user's pick would.
    const auto pick = [](QComboBox *picker, int value) {
        const int index = picker->findData(value);
        ASSERT_GE(index, 0);
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    };
    // Compares this view's height right after the pick with a fresh view that starts with the same
    // client and method and has run the event loop; that event loop also serves this view, so the
    // second comparison is the height after it.
    const auto expectFitted = [this](const ClientConfiguration &client, SetupMethod method) {
        const int atOnce = view.height();
        SetupView fresh(model, client, method);
        fresh.show();
        QApplication::processEvents();
        const std::string label = client.title().toStdString() + " " + title(method).toStdString();
        EXPECT_EQ(atOnce, fresh.height()) << label << " at once";
        EXPECT_EQ(view.height(), fresh.height()) << label << " later";
    };
    for (const ClientConfiguration &client : ClientConfiguration::allCases()) {
        pick(section->clientPicker(), int(client.client()));
        // Picking a client selects its first method, so that method is checked right after the
        // client pick and then each method is picked in turn.
        expectFitted(client, client.methods().front());
        for (const SetupMethod method : client.methods()) {
            pick(section->methodPicker(), int(method));
            expectFitted(client, method);
        }
    }
}

TEST_F(SetupViewTest, IsExactly560WideWithItsRowsNamed)
{
    view.show();
    EXPECT_EQ(view.width(), 560);
    // Each row is found by its object name, so these names have to stay as they are.
    for (const char *name : {"accessRow", "databaseRow", "agentRow", "sharingRow", "clientSection"})
        EXPECT_NE(view.findChild<QWidget *>(name), nullptr) << name;
}

} // namespace
} // namespace quillbrook::app
