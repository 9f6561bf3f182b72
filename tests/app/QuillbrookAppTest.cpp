#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "model/SetupModel.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/ClientSection.h"
#include "windows/QuillbrookApp.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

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
