#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "EventLoop.h"
#include "ModelTesting.h"

#include "agent/AgentConfiguration.h"
#include "model/SetupModel.h"
#include "model/SetupServices.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/CheckRow.h"
#include "windows/ClientSection.h"
#include "windows/QuillbrookApp.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"

#include "look/AppStyle.h"

#include <QAbstractButton>
#include <QAction>
#include <QMainWindow>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QMenuBar>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

namespace quillbrook::app {
namespace {

// Services of a model that reaches nothing of the user's: no database where it looks, the agent
// not there, `service` for the service manager.
SetupServices standInServices(const support::TemporaryFolder &folder, std::shared_ptr<platform::AgentService> service)
{
    SetupServices services;
    services.agentService = std::move(service);
    services.agentStatus = [](std::chrono::nanoseconds) { return std::optional<agent::AgentStatus>(); };
    services.quitIfIdle = [](std::chrono::nanoseconds) { return std::optional<bool>(); };
    services.location = MoneyMoneyLocation{folder.file("home/MoneyMoney/Database/MoneyMoney.sqlite")};
    services.programFolder = "/opt/quillbrook";
    services.preferencesDomain = std::string(agent::SQLSetting::domain);
    services.applicationActive = [] { return false; };
    return services;
}

// A service manager whose first answer waits until the test releases it.
class SlowAgentService : public apptest::FakeAgentService {
public:
    Status status() override
    {
        m_released.wait();
        return FakeAgentService::status();
    }
    void release() { m_release.set_value(); }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
};

// Calls `then` as `window` gets its show event, before the platform maps it.
class WhenShown : public QObject {
public:
    WhenShown(QWidget *window, std::function<void()> then) : m_then(std::move(then)) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && m_then)
            std::exchange(m_then, nullptr)();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
};

// The windows that get their show event, in that order.
class ShownWindows : public QObject {
public:
    ShownWindows() { qApp->installEventFilter(this); }
    std::vector<QWidget *> order;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
            order.push_back(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }
};

// The app on a demo model, with its preferences in a folder of the test's own.
class QuillbrookAppTest : public ::testing::Test {
protected:
    QuillbrookAppTest() { app.show(); }

    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
    SetupModel model{true};
    Updates updates{nullptr, false};
    QuillbrookApp app{model, updates};
};

TEST_F(QuillbrookAppTest, TheMenuAndTheSettingsWindowShareTheModelAndUpdates)
{
    QStringList texts;
    QAction *settings = nullptr;
    for (QAction *action : app.mainWindow()->menuBar()->actions().front()->menu()->actions()) {
        if (action->isSeparator())
            continue;
        texts.append(action->text());
        if (action->text() == "Settings…")
            settings = action;
    }
    EXPECT_EQ(texts, QStringList({"About Quillbrook", "Check for Updates…", "Settings…", "Quit"}));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));

    EXPECT_TRUE(app.checkForUpdatesAction()->isEnabled());
    emit updates.canCheckChanged(false);
    EXPECT_FALSE(app.checkForUpdatesAction()->isEnabled());

    EXPECT_EQ(app.settingsWindow(), nullptr); // made when first opened
    settings->trigger();
    SettingsWindow *window = app.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    emit app.setupView()->settingsRequested();
    EXPECT_EQ(app.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

// A build without an update key has nothing to check: the menu command is off for good.
TEST(QuillbrookApp, WithoutAnUpdateKeyTheMenuOffersNoCheck)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
    SetupModel model{true};
    Updates updates(std::make_unique<Updater>(QUrl("https://updates.invalid"), QByteArray()), false);
    QuillbrookApp app{model, updates};
    EXPECT_FALSE(app.checkForUpdatesAction()->isEnabled());
    emit updates.canCheckChanged(true);
    EXPECT_FALSE(app.checkForUpdatesAction()->isEnabled());
}

// Both windows fit a screen lower than their content: the setup window's content scrolls, the
// Settings window starts no higher than the screen. A large font makes the screen low enough.
TEST(QuillbrookApp, BothWindowsFitALowScreen)
{
    const QFont font = QApplication::font();
    QFont large = font;
    large.setPointSizeF(font.pointSizeF() * 1.6);
    QApplication::setFont(large);
    {
        const support::TemporaryFolder folder;
        const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
        SetupModel model{true};
        Updates updates{nullptr, false};
        QuillbrookApp app{model, updates};
        app.show();
        ClientSection *section = app.setupView()->clientSection();
        section->pickClient(ClientConfiguration::chatGPT);
        section->pickMethod(SetupMethod::prompt);
        QApplication::processEvents();
        const int available = QuillbrookApp::availableHeight(app.mainWindow());
        EXPECT_GT(app.setupView()->height(), available) << "the screen is not low enough to tell";
        EXPECT_LE(app.mainWindow()->height(), available);
        // All of the content can be scrolled to.
        const QScrollArea *scroll = app.scrollArea();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), app.setupView()->height() - scroll->viewport()->height());

        emit app.setupView()->settingsRequested();
        EXPECT_LE(app.settingsWindow()->height(), std::max(available, int(SettingsWindow::minimumHeight)));
    }
    QApplication::setFont(font);
}

// A window as high as its content when that fits.
TEST_F(QuillbrookAppTest, TheSetupWindowIsAsHighAsItsContentWhenThatFits)
{
    QApplication::processEvents();
    ASSERT_LE(app.setupView()->height(), QuillbrookApp::availableHeight(app.mainWindow()) - 60);
    EXPECT_EQ(app.scrollArea()->height(), app.setupView()->height());
    EXPECT_EQ(app.mainWindow()->height(), app.setupView()->height() + app.mainWindow()->menuWidget()->height());
    // And at once after a choice.
    for (const auto client : {ClientConfiguration::claudeCode, ClientConfiguration::other}) {
        app.setupView()->clientSection()->pickClient(client);
        EXPECT_EQ(app.mainWindow()->height(), app.setupView()->height() + app.mainWindow()->menuWidget()->height())
            << ClientConfiguration(client).title().toStdString();
    }
}

// A window manager places a window where its frame fits as it maps, and a window that grows after
// reaches below the screen (on weston at 1366×768 the setup window grew by 31 px 0.3 s after it
// mapped, as its rows filled in). It maps at the size the first results give it: here no database
// where MoneyMoney keeps it and a service manager that cannot register the agent, both of which add
// a line to their row.
TEST(QuillbrookApp, TheSetupWindowMapsAtTheSizeTheFirstChecksGiveIt)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
    auto service = std::make_shared<apptest::FakeAgentService>(platform::AgentService::Status::notFound);
    service->setRegisterFailure("Failed to connect to bus: No medium found");
    SetupModel model(standInServices(folder, service), false);
    Updates updates{nullptr, false};
    QuillbrookApp app{model, updates};
    // However slowly a loaded machine runs the checks: this test is not about the longest wait.
    app.setLongestWait(std::chrono::minutes(2));
    std::optional<QSize> mapped;
    WhenShown shown(app.mainWindow(), [&] { mapped = app.mainWindow()->size(); });
    app.show();
    SetupView *view = app.setupView();
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return app.mainWindow()->isVisible() && view->accessRow()->state() == CheckRow::State::failed
                && view->agentRow()->state() == CheckRow::State::failed;
        },
        60'000));
    QApplication::processEvents();
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->height(), app.mainWindow()->height());
    EXPECT_EQ(*mapped, app.mainWindow()->size());
}

// First checks that take long do not keep the window from showing: it shows after the longest wait,
// while they still run.
TEST(QuillbrookApp, TheSetupWindowShowsWhileSlowFirstChecksRun)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
    auto service = std::make_shared<SlowAgentService>();
    {
        SetupModel model(standInServices(folder, service), false);
        Updates updates{nullptr, false};
        QuillbrookApp app{model, updates};
        app.setLongestWait(std::chrono::milliseconds(50));
        app.show();
        EXPECT_TRUE(testing::waitUntil([&] { return app.mainWindow()->isVisible(); }, 60'000));
        EXPECT_TRUE(service->calls().empty()) << "the first checks were not held up";
        service->release();
        EXPECT_TRUE(testing::waitUntil([&] { return !service->calls().empty(); }, 60'000));
    }
}

// Where agents see no account when the window first shows (its first checks were in before), the
// Settings window opens after it, above it.
TEST(QuillbrookApp, SettingsAskedForAtTheFirstShowOpensAboveTheMainWindow)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
    const auto model = SetupModel::demo(SetupModel::Access::granted);
    model->setSharing(AccountAccess{});
    Updates updates{nullptr, false};
    QuillbrookApp app{*model, updates};
    ShownWindows shown;
    app.show();
    ASSERT_TRUE(testing::waitUntil([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    EXPECT_EQ(shown.order, (std::vector<QWidget *>{app.mainWindow(), app.settingsWindow()}));
}

// A window that grows once shown (another client's instructions) is moved up as far as its frame
// needs to end within the work area; one the user left reaching below it stays where it is.
TEST_F(QuillbrookAppTest, TheSetupWindowGrowsWithinTheScreen)
{
    QMainWindow *window = app.mainWindow();
    ClientSection *section = app.setupView()->clientSection();
    const QRect available = window->screen()->availableGeometry();
    // The clients from the lowest window to the highest that fits the screen.
    std::vector<std::pair<int, ClientConfiguration>> heights;
    for (const ClientConfiguration &client : ClientConfiguration::allCases()) {
        section->pickClient(client);
        if (window->frameGeometry().height() < available.height())
            heights.emplace_back(window->frameGeometry().height(), client);
    }
    std::sort(heights.begin(), heights.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    ASSERT_GE(heights.size(), 2u);
    ASSERT_LT(heights.front().first, heights.back().first);
    for (const bool userLeftItBelow : {false, true}) {
        section->pickClient(heights.front().second);
        const int below = userLeftItBelow ? 10 : 0;
        window->move(available.left() + 100, available.bottom() + 1 - window->frameGeometry().height() + below);
        QApplication::processEvents();
        const QPoint before = window->pos();
        section->pickClient(heights.back().second);
        QApplication::processEvents();
        ASSERT_EQ(window->frameGeometry().height(), heights.back().first);
        if (userLeftItBelow) {
            EXPECT_EQ(window->pos(), before);
        } else {
            EXPECT_TRUE(available.contains(window->frameGeometry()))
                << window->frameGeometry().top() << "–" << window->frameGeometry().bottom();
            EXPECT_EQ(window->frameGeometry().bottom(), available.bottom());
            EXPECT_EQ(window->pos().x(), before.x());
        }
    }
}

// Where the grown frame goes: up as far as it needs, never above the work area's top.
TEST(QuillbrookApp, AGrownFrameIsPlacedWithinTheWorkArea)
{
    const QRect work(0, 27, 1366, 741); // below a panel
    struct Case {
        const char *name;
        QRect before;
        int grownBy;
        std::optional<QPoint> placed;
    };
    for (const Case &c : {
             Case{"ends within", QRect(100, 60, 560, 613), 31, std::nullopt},
             Case{"ends below", QRect(100, 140, 560, 613), 31, QPoint(100, 768 - 644)},
             Case{"ended at the bottom", QRect(100, 768 - 613, 560, 613), 31, QPoint(100, 768 - 644)},
             Case{"higher than the work area", QRect(100, 100, 560, 613), 200, QPoint(100, 27)},
             Case{"left below by the user", QRect(100, 200, 560, 613), 31, std::nullopt},
         }) {
        const QRect after(c.before.topLeft(), QSize(c.before.width(), c.before.height() + c.grownBy));
        EXPECT_EQ(QuillbrookApp::grownFrameOnScreen(c.before, after, work), c.placed) << c.name;
    }
}

// Settings opens over the main window, not at the screen's corner, and answers the main window's
// keys: Ctrl+Q quits, Ctrl+W and Esc close it.
TEST_F(QuillbrookAppTest, TheSettingsWindowOpensOverTheMainWindowAndClosesFromTheKeyboard)
{    const QRect available = app.mainWindow()->screen()->availableGeometry();
    app.mainWindow()->move(available.left() + 200, available.top() + 40);
    emit app.setupView()->settingsRequested();
    SettingsWindow *window = app.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(available.contains(window->frameGeometry().topLeft()));
    EXPECT_NE(window->pos(), available.topLeft());
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - app.mainWindow()->frameGeometry().center().x()), 2);

    QList<QKeySequence> keys;
    for (const QShortcut *shortcut : window->findChildren<QShortcut *>())
        keys.append(shortcut->key());
    EXPECT_TRUE(keys.contains(QKeySequence(QKeySequence::Quit)));
    for (const QKeySequence &key : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
        emit app.setupView()->settingsRequested();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, key);
        EXPECT_FALSE(window->isVisible()) << key.toString().toStdString();
    }
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

// Settings opens within the available geometry of small screens, over the main window that fills
// their height, whatever the window manager's frame (real ones, and the one assumed before the
// frame is known).
TEST(QuillbrookApp, SettingsOpensWithinTheAvailableGeometry)
{
    for (const QRect &available : {QRect(0, 0, 1024, 600), QRect(0, 0, 800, 600), QRect(0, 27, 1024, 573),
                                   QRect(1920, 32, 800, 568), QRect(0, 0, 1920, 1080)}) {
        for (const QMargins &frame :
             {QMargins(), QMargins(1, 30, 1, 1), QMargins(0, 37, 0, 0), QMargins(0, 40, 0, 0)}) {
            // The main window as the app shows it: its frame as high as the screen allows.
            const int chrome = frame.top() + frame.bottom();
            const int mainHeight = std::min(available.height(), 900 + chrome);
            const QRect mainFrame(available.left() + (available.width() - 560) / 2, available.top(),
                                  560 + frame.left() + frame.right(), mainHeight);
            const QRect placed = QuillbrookApp::settingsFrame(mainFrame, frame, available);
            const std::string label = QStringLiteral("%1×%2+%3+%4, frame %5/%6")
                                          .arg(available.width())
                                          .arg(available.height())
                                          .arg(available.left())
                                          .arg(available.top())
                                          .arg(frame.top())
                                          .arg(frame.left())
                                          .toStdString();
            EXPECT_TRUE(available.contains(placed)) << label;
            const QSize content = placed.marginsRemoved(frame).size();
            EXPECT_EQ(content.width(), SettingsWindow::contentWidth) << label;
            EXPECT_EQ(content.height(), std::min(int(SettingsWindow::idealHeight), available.height() - chrome))
                << label;
            EXPECT_LE(std::abs(placed.center().x() - mainFrame.center().x()), 1) << label;
            // Where both are as high as the screen, level with the main window.
            if (placed.height() == available.height() && mainFrame.height() == available.height()) {
                EXPECT_EQ(placed.top(), mainFrame.top()) << label;
            }
        }
    }
    // A screen lower than the least height: the window keeps its least height, its title bar on
    // the screen.
    const QRect low(0, 0, 800, 300);
    const QRect placed = QuillbrookApp::settingsFrame(QRect(120, 0, 560, 300), QMargins(0, 30, 0, 0), low);
    EXPECT_EQ(placed.top(), 0);
    EXPECT_EQ(placed.height(), SettingsWindow::minimumHeight + 30);
}

// Settings is first placed with the main window's frame; a window manager that gives it a thicker
// border (openbox: 1, 1, 20, 5 around a window that can be resized, 1 px below the main window)
// would leave its frame's bottom off a low screen. Once its own frame is known it is placed again
// with that frame, all of it on the screen; a frame like the main window's leaves it where it is.
TEST(QuillbrookApp, SettingsIsPlacedAgainWithItsOwnFrameOnceFramed)
{
    struct Case {
        const char *name;
        QRect available;
        QMargins main;
        QMargins own;
        bool placedAgain;
    };
    for (const Case &c : {
             Case{"openbox on 800×600", QRect(0, 0, 800, 600), QMargins(1, 20, 1, 1), QMargins(1, 20, 1, 5), true},
             Case{"openbox at double scaling", QRect(0, 0, 800, 600), QMargins(1, 10, 1, 1), QMargins(1, 10, 1, 3),
                  true},
             Case{"below a panel", QRect(0, 27, 1024, 573), QMargins(1, 20, 1, 1), QMargins(4, 24, 4, 8), true},
             Case{"the same frame", QRect(0, 0, 800, 600), QMargins(1, 20, 1, 1), QMargins(1, 20, 1, 1), false},
             Case{"a thinner frame", QRect(0, 0, 800, 600), QMargins(1, 30, 1, 1), QMargins(0, 20, 0, 0), false},
             Case{"room enough", QRect(0, 0, 1920, 1080), QMargins(1, 20, 1, 1), QMargins(1, 20, 1, 5), false},
         }) {
        const int mainChrome = c.main.top() + c.main.bottom();
        const QRect mainFrame(c.available.left() + (c.available.width() - 560) / 2, c.available.top(),
                              560 + c.main.left() + c.main.right(),
                              std::min(c.available.height(), 900 + mainChrome));
        const QRect content = QuillbrookApp::settingsFrame(mainFrame, c.main, c.available).marginsRemoved(c.main);
        // The fault to be seen: framed where it was first placed, the frame leaves the screen.
        EXPECT_EQ(c.available.contains(content.marginsAdded(c.own)), !c.placedAgain) << c.name;
        const auto frame = QuillbrookApp::settingsFrameOnceFramed(mainFrame, content, c.own, c.available);
        ASSERT_EQ(frame.has_value(), c.placedAgain) << c.name;
        if (!frame)
            continue;
        EXPECT_TRUE(c.available.contains(*frame)) << c.name;
        const QRect again = frame->marginsRemoved(c.own);
        EXPECT_EQ(again.width(), SettingsWindow::contentWidth) << c.name;
        EXPECT_EQ(again.height(), std::min(int(SettingsWindow::idealHeight),
                                           c.available.height() - c.own.top() - c.own.bottom()))
            << c.name;
        EXPECT_LE(std::abs(frame->center().x() - mainFrame.center().x()), 1) << c.name;
    }
}

// Wayland tells a client nothing of the desktop's panels: Qt reports the whole output as available,
// and windows that high reach under a panel or below the screen (weston: its 32 px bar on top).
// Both windows then leave room for a top and a bottom bar; a work area the platform reports (X11's,
// also one as large as the output where there is no panel) is taken as it is.
TEST(QuillbrookApp, WithoutAWorkAreaBothWindowsLeaveRoomForPanels)
{
    struct Case {
        const char *name;
        QRect output;
        QRect available;
        bool knowsPanels;
        QRect workArea;
    };
    for (const Case &c : {
             Case{"weston 1366×768", QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 768), false, QRect(0, 48, 1366, 672)},
             Case{"weston 800×600", QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), false, QRect(0, 48, 800, 504)},
             Case{"a second output", QRect(1366, 0, 1920, 1080), QRect(1366, 0, 1920, 1080), false,
                  QRect(1366, 48, 1920, 984)},
             Case{"a Wayland that reports its panels", QRect(0, 0, 1366, 768), QRect(0, 32, 1366, 736), false,
                  QRect(0, 32, 1366, 736)},
             Case{"X11 below a panel", QRect(0, 0, 1366, 768), QRect(0, 27, 1366, 741), true, QRect(0, 27, 1366, 741)},
             Case{"X11 without a panel", QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), true, QRect(0, 0, 800, 600)},
         }) {
        const QRect work = QuillbrookApp::workArea(c.output, c.available, c.knowsPanels);
        EXPECT_EQ(work, c.workArea) << c.name;
        // Where weston's panel is, both windows' frames fit below it: the compositor places them there.
        const int panel = c.knowsPanels || c.available != c.output ? 0 : 32;
        for (const QMargins &frame : {QMargins(0, 40, 0, 0), QMargins(4, 32, 4, 4)}) {
            const std::string label = std::string(c.name) + ", title bar " + std::to_string(frame.top());
            const int chrome = frame.top() + frame.bottom();
            // The main window: at most as high as the work area allows (its content then scrolls).
            const int mainHeight = std::min(900, QuillbrookApp::availableHeight(work, frame)) + chrome;
            EXPECT_LE(mainHeight, c.output.height() - panel) << label;
            EXPECT_LE(mainHeight, work.height()) << label;
            const QRect mainFrame(work.left() + (work.width() - 560) / 2, work.top(), 560 + frame.left() + frame.right(),
                                  mainHeight);
            const QRect settings = QuillbrookApp::settingsFrame(mainFrame, frame, work);
            EXPECT_TRUE(work.contains(settings)) << label;
            EXPECT_LE(settings.height(), c.output.height() - panel) << label;
            EXPECT_EQ(settings.height() - chrome, std::min(int(SettingsWindow::idealHeight), work.height() - chrome))
                << label;
        }
    }
    // The platform the tests run on reports its screen as it is.
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(QuillbrookApp::workArea(screen), screen->availableGeometry());
}

// The offscreen screen is 800×600: the Settings window the app opens lies on it.
TEST_F(QuillbrookAppTest, SettingsOpensOnTheScreen)
{
    const QRect available = app.mainWindow()->screen()->availableGeometry();
    app.mainWindow()->move(available.topLeft());
    emit app.setupView()->settingsRequested();
    SettingsWindow *window = app.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->frameGeometry().top() << ", " << window->frameGeometry().bottom();
}

// Fusion as on a desktop whose platform theme asks for icons on dialog buttons (offscreen does not).
class IconsOnDialogButtons : public QProxyStyle {
public:
    IconsOnDialogButtons() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The icons on the About box's buttons, as shown in `style`.
std::vector<bool> aboutButtonIcons(QuillbrookApp &app, QStyle *style)
{
    QApplication::setStyle(style);
    QAction *about = nullptr;
    for (QAction *action : app.mainWindow()->menuBar()->actions().front()->menu()->actions())
        if (action->text() == "About Quillbrook")
            about = action;
    EXPECT_NE(about, nullptr);
    std::vector<bool> icons;
    if (!about)
        return icons;
    QTimer::singleShot(0, [&icons] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *button : box->buttons())
            icons.push_back(!button->icon().isNull());
        box->accept();
    });
    about->trigger();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return icons;
}

// Every control of the app is drawn from the palette; the About box's buttons carry no stock
// bitmap icons either, also where the desktop asks for them.
TEST_F(QuillbrookAppTest, TheAboutBoxsButtonsHaveNoIcons)
{
    EXPECT_EQ(aboutButtonIcons(app, new IconsOnDialogButtons), std::vector<bool>{true}) << "the fault to be seen";
    EXPECT_EQ(aboutButtonIcons(app, new AppStyle(new IconsOnDialogButtons)), std::vector<bool>{false});
    EXPECT_EQ(aboutButtonIcons(app, new AppStyle), std::vector<bool>{false});
}

// The client section starts at a client that is on this computer.
TEST(QuillbrookApp, TheClientPickerStartsAtAnInstalledClient)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.file("config")};
    const support::ScopedEnvironment data{"XDG_DATA_HOME", folder.file("data")};
    const support::ScopedEnvironment dataDirs{"XDG_DATA_DIRS", folder.file("none")};
    const support::ScopedEnvironment path{"PATH", folder.file("bin")};
    std::filesystem::create_directories(folder.file("bin"));
    std::ofstream(folder.file("bin/gemini")) << "#!/bin/sh\n";
    std::filesystem::permissions(folder.file("bin/gemini"), std::filesystem::perms::owner_all);
    SetupModel model{true};
    Updates updates{nullptr, false};
    QuillbrookApp app{model, updates};
    EXPECT_EQ(app.setupView()->clientSection()->client(), ClientConfiguration::geminiCLI);
    EXPECT_EQ(app.setupView()->clientSection()->method(), SetupMethod::terminal);
}

} // namespace
} // namespace quillbrook::app
