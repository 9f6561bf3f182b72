#include "Contrast.h"
#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "ModelTesting.h"
#include "TestSigningKey.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "look/CommandLine.h"
#include "look/CommandText.h"
#include "look/BusyButton.h"
#include "look/CopyButton.h"
#include "look/FocusRing.h"
#include "look/AppStyle.h"
#include "look/Look.h"
#include "look/ToggleSwitch.h"
#include "agent/AgentConfiguration.h"
#include "database/MoneyMoneyDatabase.h"
#include "model/SetupModel.h"
#include "platform/Preferences.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/AccountRow.h"
#include "windows/AccountSharingSection.h"
#include "windows/CheckRow.h"
#include "windows/ClientSection.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"
#include "windows/SqlQueriesSection.h"
#include "windows/UpdatesSection.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

// Case tables name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillbrook::app {
namespace {

using testing::contrast;

// How the focus changes the pixels around a control: for each side of its rectangle (the middle
// third, up to 5 pixels outside), the strongest contrast between a pixel with and without the
// focus; the least of the four sides. 3 or more: the focus shows all round (WCAG's focus rule).
double weakestFocusChange(const QImage &without, const QImage &with, const QRect &control)
{
    const auto strongest = [&](const std::function<QPoint(int along, int depth)> &at, int length) {
        double best = 1;
        for (int along = length / 3; along < 2 * length / 3 + 1; ++along)
            for (int depth = -2; depth <= 5; ++depth) {
                const QPoint point = at(along, depth);
                if (with.rect().contains(point))
                    best = std::max(best, contrast(without.pixelColor(point), with.pixelColor(point)));
            }
        return best;
    };
    const int w = control.width(), h = control.height();
    const QPoint o = control.topLeft();
    return std::min({strongest([&](int a, int d) { return o + QPoint(a, -1 - d); }, w),
                     strongest([&](int a, int d) { return o + QPoint(a, h + d); }, w),
                     strongest([&](int a, int d) { return o + QPoint(-1 - d, a); }, h),
                     strongest([&](int a, int d) { return o + QPoint(w + d, a); }, h)});
}

// The app's look for the whole application while a test runs.
class AppLook {
public:
    explicit AppLook(bool dark)
        : m_palette(QApplication::palette())
    {
        Look::apply(*qApp, dark);
    }
    ~AppLook()
    {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(m_palette);
    }

private:
    QPalette m_palette;
};

std::string describe(const QWidget *widget)
{
    if (!widget)
        return "nothing";
    QString text = widget->objectName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->text().isEmpty())
        text += " “" + button->text() + "”";
    return QStringLiteral("%1 %2").arg(widget->metaObject()->className(), text).toStdString();
}

// Presses Tab from the window's start until the focus comes back round; the controls in the order
// they took the focus. At each, the focus must show with a change of 3:1 or more all round.
std::vector<QWidget *> walkWithTab(QWidget *window, const std::string &label)
{
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    std::vector<QWidget *> visited;
    for (int step = 0; step < 40; ++step) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        if (!focused) {
            ADD_FAILURE() << label << ": Tab left no control with the focus";
            break;
        }
        if (!visited.empty() && focused == visited.front())
            break;
        visited.push_back(focused);
        // Nothing without a look of its own takes the focus.
        EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(focused), nullptr) << label << ": " << describe(focused);
        EXPECT_TRUE(focused->isVisible()) << label << ": " << describe(focused);
        QApplication::processEvents();
        const QImage with = window->grab().toImage();
        focused->clearFocus();
        QApplication::processEvents();
        const QImage without = window->grab().toImage();
        focused->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect area(focused->mapTo(window, QPoint(0, 0)), focused->size());
        EXPECT_GE(weakestFocusChange(without, with, area), 3.0) << label << ": " << describe(focused);
    }
    return visited;
}

void expectOrder(const std::vector<QWidget *> &visited, const std::vector<QWidget *> &expected, QWidget *window,
                 const std::string &label)
{
    std::vector<std::string> got, want;
    for (const QWidget *widget : visited)
        got.push_back(describe(widget));
    for (const QWidget *widget : expected)
        want.push_back(widget ? describe(widget) : "(missing)");
    EXPECT_EQ(got, want) << label;
    // Down the screen.
    for (size_t index = 1; index < visited.size(); ++index)
        EXPECT_GE(visited[index]->mapTo(window, visited[index]->rect().bottomLeft()).y(),
                  visited[index - 1]->mapTo(window, QPoint(0, 0)).y())
            << label << ": " << got[index];
}

// A demo model whose rows show a button each where a row can have one, and the keyring command;
// `agentError` says why the background service is off.
void showEveryKindOfRow(SetupModel &model, const QString &agentError)
{
    model.setAccess(SetupModel::Access::granted);
    model.setDatabase(DatabaseState::failed(
        "MoneyMoney’s keyring item holds no password. Store it with: secret-tool store --label=MoneyMoney service "
        "MoneyMoney account Auto-Login"));
    model.setAgentStatus(SetupModel::ServiceStatus::notRegistered);
    model.setAgentError(agentError);
    model.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking"}}}));
    model.setSharing(AccountAccess{false, {"Personal"}});
}

class FocusTest : public ::testing::TestWithParam<bool> {
protected:
    support::TemporaryFolder m_folder;
    support::ScopedEnvironment m_config{"XDG_CONFIG_HOME", m_folder.file("config")};
    support::ScopedEnvironment m_data{"XDG_DATA_HOME", m_folder.file("data")};
    AppLook m_look{GetParam()};
};

// The setup window with a button on each row that can have one, the keyring command and a
// client of each kind: Tab reaches every control from top to bottom, and each shows its focus.
TEST_P(FocusTest, TheSetupWindowShowsFocusOnEveryControlInScreenOrder)
{
    SetupModel model(true);
    showEveryKindOfRow(model, "No systemd user session is running.");
    for (const auto &[client, method] : {std::pair{ClientConfiguration::claudeDesktop, SetupMethod::oneClick},
                                         std::pair{ClientConfiguration::claudeCode, SetupMethod::terminal}}) {
        SetupView view(model, client, method);
        const std::string label = std::string(GetParam() ? "dark " : "light ")
            + ClientConfiguration(client).title().toStdString();
        const std::vector<QWidget *> visited = walkWithTab(&view, label);
        ClientSection *section = view.clientSection();
        std::vector<QWidget *> expected{view.databaseRow()->button("Check"),
                                        view.databaseRow()->commandLine()->copyButton(),
                                        view.agentRow()->button("Enable"), view.sharingRow()->button("Settings…"),
                                        section->clientPicker(), section->methodPicker()};
        expected.push_back(method == SetupMethod::oneClick ? static_cast<QWidget *>(section->installButton())
                                                           : section->copyButton());
        expectOrder(visited, expected, &view, label);
    }
}

// A click into a text to copy (the keyring command, the systemctl advice, the client's command)
// puts the reading position there: Tab goes on to the copy button beside it, Shift+Tab back to
// what comes before it, as from the copy button. No caret blinks in the read-only text.
TEST_P(FocusTest, TabAfterAClickIntoACommandGoesOnFromThere)
{
    SetupModel model(true);
    showEveryKindOfRow(model, "systemd does not report the background service as enabled. Press Enable to register it; "
                              "if it stays off, this command tells why: systemctl --user status "
                              "io.corvantis.quillbrook.agent.socket");
    SetupView view(model, ClientConfiguration::claudeCode, SetupMethod::terminal);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ClientSection *section = view.clientSection();
    ASSERT_TRUE(view.agentRow()->commandLine()->isVisible()) << view.agentRow()->detail().toStdString();
    const std::vector<std::pair<const char *, CommandLine *>> commands{
        {"keyring command", view.databaseRow()->commandLine()},
        {"systemctl advice", view.agentRow()->commandLine()},
        {"client command", section->snippetView()},
    };
    const std::vector<std::pair<const char *, QWidget *>> before{
        {"keyring command", view.databaseRow()->button("Check")},
        {"systemctl advice", view.agentRow()->button("Enable")},
        {"client command", section->methodPicker()},
    };
    for (size_t index = 0; index < commands.size(); ++index) {
        const auto &[label, command] = commands[index];
        CommandText *text = command->textView();
        const auto clickIntoText = [&] {
            QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(6, text->viewport()->height() / 2));
            ASSERT_EQ(QApplication::focusWidget(), text) << label;
        };
        clickIntoText();
        // The text looks the same with the focus as without: no caret.
        QApplication::processEvents();
        const QImage focused = text->viewport()->grab().toImage();
        text->clearFocus();
        QApplication::processEvents();
        EXPECT_TRUE(focused == text->viewport()->grab().toImage()) << label << ": a caret shows";

        // The keys still select and copy it.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(text, QKeySequence::SelectAll);
        QTest::keySequence(text, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), command->text()) << label;

        clickIntoText();
        QTest::keyClick(text, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), command->copyButton())
            << label << ": Tab went to " << describe(QApplication::focusWidget());

        clickIntoText();
        QTest::keyClick(text, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), before[index].second)
            << label << ": Shift+Tab went to " << describe(QApplication::focusWidget());
    }
    // So does a click into a row's text.
    QLabel *detail = nullptr;
    for (QLabel *label : view.databaseRow()->findChildren<QLabel *>())
        if (label->text().startsWith("MoneyMoney’s keyring item"))
            detail = label;
    ASSERT_NE(detail, nullptr);
    for (const bool next : {true, false}) {
        QTest::mouseClick(detail, Qt::LeftButton, {}, QPoint(4, detail->height() / 2));
        ASSERT_EQ(QApplication::focusWidget(), detail);
        QTest::keyClick(detail, next ? Qt::Key_Tab : Qt::Key_Backtab, next ? Qt::NoModifier : Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), next ? static_cast<QWidget *>(view.databaseRow()->commandLine()->copyButton())
                                                    : view.databaseRow()->button("Check"))
            << describe(QApplication::focusWidget());
    }
}

// Settings: the switch above the list, every row, then the switches and the button below.
TEST_P(FocusTest, TheSettingsWindowShowsFocusOnEveryControlInScreenOrder)
{
    SetupModel model(true);
    model.setCatalog(
        Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}}, {"Business", {"Office"}}}));
    model.setSharing(AccountAccess{false, {"Savings"}});
    Updates updates(nullptr, false);
    SettingsWindow window(model, updates);
    const std::string label = GetParam() ? "dark" : "light";
    const std::vector<QWidget *> visited = walkWithTab(&window, label);
    AccountSharingSection *sharing = window.sharingSection();
    std::vector<QWidget *> expected{window.findChild<ToggleSwitch *>("shareAllAccounts")};
    for (AccountRow *row : sharing->rows()) {
        if (row->disclosure()->isVisible())
            expected.push_back(row->disclosure());
        if (row->checkbox()->isEnabled())
            expected.push_back(row->checkbox());
    }
    // "Allow SQL queries" waits for "Share All Accounts".
    UpdatesSection *updatesSection = window.updatesSection();
    expected.insert(expected.end(), {updatesSection->automaticSwitch(), updatesSection->betasSwitch(),
                                     updatesSection->checkNowButton()});
    expectOrder(visited, expected, &window, label);
}


// ---- the focus through actions, and where it goes when its control goes ----

using Status = platform::AgentService::Status;

// The control that has the focus shows the ring, and the window's own focus is on it.
void expectFocusShownOn(QWidget *control, const std::string &label)
{
    EXPECT_EQ(QApplication::focusWidget(), control)
        << label << ": the focus is on " << describe(QApplication::focusWidget());
    const FocusRing *ring = control->window()->findChild<FocusRing *>();
    ASSERT_NE(ring, nullptr) << label;
    EXPECT_EQ(ring->target(), control) << label << ": the ring is around " << describe(ring->target());
}

bool busy(const QWidget *control)
{
    const auto *button = qobject_cast<const BusyButton *>(control);
    return button && button->isBusy();
}

class KeptFocusTest : public ::testing::Test {
protected:
    KeptFocusTest()
    {
        // Clients found by their desktop entries here only; a file manager on no bus.
        std::filesystem::create_directories(m_folder.file("data/applications"));
        std::filesystem::create_directories(m_folder.file("dirs"));
        std::ofstream(m_folder.file("data/applications/cursor.desktop"))
            << "[Desktop Entry]\nType=Application\nName=Cursor\nExec=/bin/true --open-url %U\n"
               "MimeType=x-scheme-handler/cursor;\n";
        platform::Preferences::setArguments({});
    }

    SetupServices services(std::shared_ptr<apptest::FakeAgentService> agentService)
    {
        SetupServices services;
        services.agentService = std::move(agentService);
        services.agentStatus = [](std::chrono::nanoseconds) { return std::optional<agent::AgentStatus>(); };
        services.quitIfIdle = [](std::chrono::nanoseconds) { return std::optional<bool>(); };
        services.location = MoneyMoneyLocation{m_folder.file("missing.sqlite")};
        services.database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                                        SnapshotManager(services.location, m_folder.file("snapshots")));
        services.programFolder = std::filesystem::canonical(m_folder.path()).string();
        services.preferencesDomain = std::string(agent::SQLSetting::domain);
        services.applicationActive = [] { return true; };
        // The tests' own passes only.
        services.pollPeriod = std::chrono::hours(1);
        return services;
    }

    // Shows `window` and makes it the active one, with the app active before: showing it then
    // does not activate the app anew, which would refresh the model.
    void showActive(QWidget &window)
    {
        m_keeper.show();
        m_keeper.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_keeper));
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    support::TemporaryFolder m_folder;
    support::ScopedEnvironment m_config{"XDG_CONFIG_HOME", m_folder.file("config")};
    support::ScopedEnvironment m_data{"XDG_DATA_HOME", m_folder.file("data")};
    support::ScopedEnvironment m_dataDirs{"XDG_DATA_DIRS", m_folder.file("dirs")};
    support::ScopedEnvironment m_configDirs{"XDG_CONFIG_DIRS", m_folder.file("dirs")};
    support::ScopedEnvironment m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_folder.file("no-bus")};
    support::ScopedEnvironment m_temporary{"TMPDIR", m_folder.path().string()};
    QWidget m_keeper;
};

// Space, Space (or a click, then Space) on each button of the setup window with an action: the
// focus stays on the button throughout; one that works on after the press shows busy and takes no second press (Space,
// Space on "Check" checks once and never presses "Enable"), and keeps the focus once it is done.
TEST_F(KeptFocusTest, EveryButtonOfTheSetupWindowKeepsTheFocusThroughItsOwnAction)
{
    const QString keyringFailure = "MoneyMoney’s keyring item holds no password. Store it with: secret-tool store "
                                   "--label=MoneyMoney service MoneyMoney account Auto-Login";
    const QString notEnabled =
        "systemd does not report the background service as enabled. Press Enable to register it; if it stays off, "
        "this command tells why: systemctl --user status io.corvantis.quillbrook.agent.socket";
    struct Case {
        const char *name;
        std::function<void(SetupModel &, apptest::FakeAgentService &)> arrange;
        std::function<QWidget *(SetupView &)> control;
        // Works on after the press.
        bool lasts = false;
        // Checks and registrations that two presses start.
        int checks = 0;
        int registrations = 0;
        // What lands on the clipboard.
        std::optional<QString> copied;
        ClientConfiguration::Client client = ClientConfiguration::claudeCode;
        SetupMethod method = SetupMethod::terminal;
    };
    const auto row = [](CheckRow *(SetupView::*which)() const, const char *text) {
        return [which, text](SetupView &view) -> QWidget * { return (view.*which)()->button(text); };
    };
    const auto notRegisteredWith = [](std::optional<QString> error) {
        return [error](SetupModel &model, apptest::FakeAgentService &) { model.setAgentError(error); };
    };
    const std::vector<Case> buttons = {
        {.name = "Check, with Enable below it",
         .arrange = notRegisteredWith(std::nullopt),
         .control = row(&SetupView::databaseRow, "Check"),
         .lasts = true,
         .checks = 1},
        {.name = "Enable, not enabled",
         .arrange = notRegisteredWith(notEnabled),
         .control = row(&SetupView::agentRow, "Enable"),
         .lasts = true,
         .registrations = 1},
        {.name = "Enable, the service does not start",
         .arrange =
             [](SetupModel &model, apptest::FakeAgentService &service) {
                 service.setRegisterFailure(std::nullopt);
                 service.setStatus(Status::enabled);
                 model.setAgentStatus(Status::enabled);
                 model.setAgentError(std::nullopt);
                 model.setAgentRepair(AgentRepair::failedRepair());
             },
         .control = row(&SetupView::agentRow, "Enable"),
         .lasts = true,
         .registrations = 1},
        {.name = "the keyring command's copy button",
         .arrange =
             [&](SetupModel &model, apptest::FakeAgentService &) {
                 model.setDatabase(DatabaseState::failed(keyringFailure));
             },
         .control = [](SetupView &view) -> QWidget * { return view.databaseRow()->commandLine()->copyButton(); },
         .copied = "secret-tool store --label=MoneyMoney service MoneyMoney account Auto-Login"},
        {.name = "the systemctl command's copy button",
         .arrange = notRegisteredWith(notEnabled),
         .control = [](SetupView &view) -> QWidget * { return view.agentRow()->commandLine()->copyButton(); },
         .copied = "systemctl --user status io.corvantis.quillbrook.agent.socket"},
        {.name = "the client command's copy button",
         .arrange = notRegisteredWith(std::nullopt),
         .control = [](SetupView &view) -> QWidget * { return view.clientSection()->copyButton(); },
         .copied = ""},
        {.name = "Install in Cursor",
         .arrange = notRegisteredWith(std::nullopt),
         .control = [](SetupView &view) -> QWidget * { return view.clientSection()->installButton(); },
         .client = ClientConfiguration::cursor,
         .method = SetupMethod::oneClick},
        {.name = "Show in File Manager",
         .arrange =
             [](SetupModel &model, apptest::FakeAgentService &) { model.setAccess(SetupModel::Access::denied); },
         .control = row(&SetupView::accessRow, "Show in File Manager")},
        {.name = "Settings…",
         .arrange = notRegisteredWith(std::nullopt),
         .control = row(&SetupView::sharingRow, "Settings…")},
    };
    std::vector<std::pair<Case, bool>> cases;
    for (const Case &button : buttons)
        for (const bool clickFirst : {false, true})
            cases.emplace_back(button, clickFirst);
    for (const auto &[testCase, clickFirst] : cases) {
        SCOPED_TRACE(std::string(testCase.name) + (clickFirst ? ": a click, then Space" : ": Space, Space"));
        auto service = std::make_shared<apptest::FakeAgentService>(Status::notRegistered);
        service->setRegisterFailure("Failed to connect to bus: No medium found");
        SetupModel model(services(service), false);
        SetupView view(model, testCase.client, testCase.method);
        showActive(view);
        // Set up as the window does when it shows; then the state of the case.
        apptest::processEventsUntil([&] { return model.isPollingAgent(); });
        model.setAccess(SetupModel::Access::granted);
        model.setDatabase(DatabaseState::failed("It broke."));
        testCase.arrange(model, *service);
        int checks = 0;
        QObject::connect(&model, &SetupModel::databaseChanged, [&] {
            if (model.database().kind == DatabaseState::Kind::checking)
                ++checks;
        });
        const std::size_t registrations = service->changes().size();
        QWidget *control = testCase.control(view);
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible() && control->isEnabled());
        control->setFocus(Qt::TabFocusReason);
        QGuiApplication::clipboard()->clear();
        const QString copied = testCase.copied && testCase.copied->isEmpty() ? view.clientSection()->snippet()
                                                                             : testCase.copied.value_or(QString());

        if (clickFirst)
            QTest::mouseClick(control, Qt::LeftButton);
        else
            QTest::keyClick(control, Qt::Key_Space);
        expectFocusShownOn(control, "after the first press");
        EXPECT_EQ(busy(control), testCase.lasts);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        expectFocusShownOn(control, "after the second press");
        EXPECT_TRUE(testing::waitUntil([&] { return !busy(control); }));
        QApplication::processEvents();
        expectFocusShownOn(control, "once it is done");

        EXPECT_EQ(checks, testCase.checks);
        EXPECT_EQ(service->changes().size() - registrations, std::size_t(testCase.registrations));
        if (testCase.copied) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
        }
    }
}

// The same in the Settings window: "Check Now" through a check that takes a while, and the
// switches, arrows and check boxes that do what they do at once.
TEST_F(KeptFocusTest, EveryControlOfTheSettingsWindowKeepsTheFocusThroughItsOwnAction)
{
    testing::LoopbackHttpServer server;
    server.route("/quillbrook/appcast.xml", {200, "<rss><channel></channel></rss>", {}, 300});
    testing::TestSigningKey key;
    auto updater = std::make_unique<Updater>(QUrl(server.base()), key.publicKey(), true);
    updater->setDownloadFolder(QString::fromStdString(m_folder.file("downloads")));
    Updates updates(std::move(updater), false);
    SetupModel model(services(std::make_shared<apptest::FakeAgentService>()), false);
    model.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}}}));
    SettingsWindow window(model, updates);
    showActive(window);
    AccountSharingSection *sharing = window.sharingSection();
    UpdatesSection *updatesSection = window.updatesSection();
    struct Case {
        const char *name;
        QWidget *control;
        // What its action changes.
        std::function<std::string()> state;
        // Works on after the press: a second press finds it busy, and it ran once.
        bool lasts = false;
        std::function<void()> before = [] {};
    };
    const auto flag = [](bool on) { return std::string(on ? "on" : "off"); };
    const std::vector<Case> cases = {
        {"Check Now", updatesSection->checkNowButton(),
         [&] { return std::to_string(server.requests().size()) + " feed requests"; }, true},
        {"a group's arrow", sharing->rows().front()->disclosure(),
         [&] { return flag(sharing->rows().front()->isExpanded()); }},
        {"an account's check box", sharing->rows().back()->checkbox(),
         [&] { return std::to_string(model.sharing().shared.size()) + " shared"; }},
        {"Share All Accounts", sharing->allAccountsSwitch(), [&] { return flag(model.sharing().allAccounts); }},
        {"Check for updates automatically", updatesSection->automaticSwitch(),
         [&] { return flag(updates.checksAutomatically()); }},
        {"Include beta versions", updatesSection->betasSwitch(), [&] { return flag(updates.includesBetas()); }},
        {"Allow SQL queries", window.sqlSection()->toggle(),
         [&] { return flag(window.sqlSection()->toggle()->isChecked()); }, false,
         [&] { model.setSharing(AccountAccess{true, {}}); }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.before();
        const std::string initial = testCase.state();
        testCase.control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(testCase.control, Qt::Key_Space);
        expectFocusShownOn(testCase.control, "after the first press");
        EXPECT_EQ(busy(testCase.control), testCase.lasts);
        if (!testCase.lasts) {
            EXPECT_NE(testCase.state(), initial);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        expectFocusShownOn(testCase.control, "after the second press");
        EXPECT_TRUE(testing::waitUntil([&] { return !busy(testCase.control); }));
        QApplication::processEvents();
        expectFocusShownOn(testCase.control, "once it is done");
        // Once, or twice and back where it started.
        EXPECT_EQ(testCase.state(), testCase.lasts ? "1 feed requests" : initial);
    }
}

// Another program's write (the settings file, MoneyMoney's catalogue) disables, or takes away, the
// control that has the focus: the focus goes to the nearest control that can take it, with its
// ring, also in a window that is not active at the time, and shows when it is active again.
TEST_F(KeptFocusTest, WhenAnotherProgramTakesTheFocusedControlTheNearestGetsTheFocus)
{
    const auto writeSharing = [](bool allAccounts) {
        agent::sharedSettings(std::string(agent::SQLSetting::domain))
            .setValues({{std::string(agent::AccountAccessSetting::allAccountsKey), allAccounts},
                        {std::string(agent::AccountAccessSetting::sharedKey), nlohmann::json::array()}});
    };
    const Catalog catalog =
        Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}}, {"Business", {"Office"}}});
    struct Case {
        const char *name;
        bool activeMeanwhile;
        bool allAccountsBefore;
        std::function<QWidget *(SettingsWindow &)> control;
        std::function<void(SetupModel &)> change;
        std::function<QWidget *(SettingsWindow &)> nearest;
    };
    const auto accountBox = [](int index) {
        return [index](SettingsWindow &window) -> QWidget * { return window.sharingSection()->rows().at(index)->checkbox(); };
    };
    const auto shareAll = [](SettingsWindow &window) -> QWidget * {
        return window.sharingSection()->allAccountsSwitch();
    };
    std::vector<Case> cases;
    for (const bool active : {true, false}) {
        // Rows: All Accounts, Personal, Checking, Savings, Business, Office.
        cases.push_back({"a group's check box; all accounts shared from elsewhere", active, false, accountBox(1),
                         [&](SetupModel &) { writeSharing(true); }, shareAll});
        cases.push_back({"Allow SQL queries; single accounts shared from elsewhere", active, true,
                         [](SettingsWindow &window) -> QWidget * { return window.sqlSection()->toggle(); },
                         [&](SetupModel &) { writeSharing(false); },
                         [](SettingsWindow &window) -> QWidget * {
                             return window.updatesSection()->automaticSwitch();
                         }});
        // Its group gone with it: the nearest is the last account left, above.
        cases.push_back({"an account that MoneyMoney no longer holds", active, false, accountBox(5),
                         [](SetupModel &model) {
                             model.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}}}));
                         },
                         accountBox(3)});
    }
    for (const Case &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.name) + (testCase.activeMeanwhile ? ", active" : ", not active"));
        writeSharing(testCase.allAccountsBefore);
        SetupModel model(services(std::make_shared<apptest::FakeAgentService>()), false);
        model.setCatalog(catalog);
        Updates updates(nullptr, false);
        SettingsWindow window(model, updates);
        showActive(window);
        QWidget *control = testCase.control(window);
        ASSERT_TRUE(control->isEnabled() && control->isVisible());
        control->setFocus(Qt::TabFocusReason);
        expectFocusShownOn(control, "before");
        if (!testCase.activeMeanwhile) {
            m_keeper.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&m_keeper));
        }
        const QPointer<QWidget> lost = control;
        testCase.change(model);
        QWidget *nearest = testCase.nearest(window);
        EXPECT_TRUE(testing::waitUntil([&] { return window.focusWidget() == nearest; }))
            << "the window's focus is on " << describe(window.focusWidget());
        if (!testCase.activeMeanwhile) {
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        }
        QApplication::processEvents();
        expectFocusShownOn(nearest, "after the change");
    }
}

// The same in the setup window: a row's button disabled or gone with what the row shows now.
TEST_F(KeptFocusTest, WhenARowsButtonGoesTheNearestButtonGetsTheFocus)
{
    struct Case {
        const char *name;
        SetupModel::Access access;
        const char *row;
        const char *button;
        std::function<void(SetupModel &, apptest::FakeAgentService &)> change;
        const char *nearestRow;
        const char *nearest;
    };
    const std::vector<Case> cases = {
        // Enable lies right below, in a row of one line; the access row's button sits above its two.
        {"Check, once the database cannot be read", SetupModel::Access::granted, "databaseRow", "Check",
         [](SetupModel &model, apptest::FakeAgentService &) { model.setAccess(SetupModel::Access::denied); },
         "agentRow", "Enable"},
        // Not the first control of the window, "Show in File Manager" at its top.
        {"Enable, once the service was enabled by hand", SetupModel::Access::denied, "agentRow", "Enable",
         [](SetupModel &model, apptest::FakeAgentService &service) {
             service.setStatus(Status::enabled);
             apptest::await([&](auto done) { model.refreshAgent(done); });
         },
         "sharingRow", "Settings…"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto service = std::make_shared<apptest::FakeAgentService>(Status::notRegistered);
        service->setRegisterFailure("Failed to connect to bus: No medium found");
        SetupModel model(services(service), false);
        SetupView view(model);
        showActive(view);
        apptest::processEventsUntil([&] { return model.isPollingAgent(); });
        model.setAccess(testCase.access);
        model.setDatabase(DatabaseState::unchecked());
        model.setAgentError(std::nullopt);
        QWidget *button = view.findChild<CheckRow *>(testCase.row)->button(testCase.button);
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        expectFocusShownOn(button, "before");
        testCase.change(model, *service);
        QApplication::processEvents();
        expectFocusShownOn(view.findChild<CheckRow *>(testCase.nearestRow)->button(testCase.nearest),
                           "after the change");
    }
}

INSTANTIATE_TEST_SUITE_P(BothPalettes, FocusTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace quillbrook::app
