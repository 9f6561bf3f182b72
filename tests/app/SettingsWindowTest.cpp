#include "EventLoop.h"
#include "FailingWrites.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/AccountSharingSection.h"
#include "look/ToggleSwitch.h"
#include "model/SetupModel.h"
#include "platform/Preferences.h"
#include "agent/AgentConfiguration.h"
#include "windows/AccountRow.h"
#include "windows/SettingsWindow.h"
#include "windows/SqlQueriesSection.h"
#include "windows/UpdatesSection.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace quillbrook::app {
namespace {

// The form's lowest point below the top of the window.
int formBottom(const SettingsWindow &window)
{
    return window.updatesSection()->mapTo(&window, QPoint(0, window.updatesSection()->height())).y();
}

// The form ends at the window's bottom margin, with nothing to scroll (once laid out).
bool formFits(const SettingsWindow &window)
{
    return window.height() - formBottom(window) == 20;
}

// 480 wide, from 400 high; the list takes all the height the rest of the form leaves, so no room
// stays empty below the form while rows are out of sight.
TEST(SettingsWindow, IsFixedInWidthAndGivesTheListTheRoomTheFormLeaves)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config("XDG_CONFIG_HOME", folder.file("config"));
    Updates updates(nullptr, false);
    SetupModel model(true);
    SettingsWindow window(model, updates);
    std::vector<std::string> many;
    for (int index = 0; index < 40; ++index)
        many.push_back("Account " + std::to_string(index));
    window.sharingSection()->setCatalog(Catalog::madeUp("All", {{"Long", many}}));
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.width(), 480);
    EXPECT_EQ(window.height(), 760);

    const auto fits = [&window] { return formFits(window); };
    std::map<int, int> lists;
    for (const int height : {400, 900, 760, 700}) {
        window.resize(480, height);
        EXPECT_EQ(window.height(), height);
        if (height == 400) {
            QApplication::processEvents();
            EXPECT_EQ(window.sharingSection()->listHeight(), AccountSharingSection::baseListHeight);
            EXPECT_EQ(window.extraListHeight(), 0);
            continue;
        }
        EXPECT_TRUE(testing::waitUntil(fits)) << height << ": " << formBottom(window);
        lists[height] = window.sharingSection()->listHeight();
        EXPECT_EQ(lists[height], AccountSharingSection::baseListHeight + window.extraListHeight()) << height;
    }
    EXPECT_GT(lists[700], AccountSharingSection::baseListHeight);
    EXPECT_EQ(lists[900] - lists[760], 140);
    EXPECT_EQ(lists[760] - lists[700], 60);
    window.resize(700, 300); // neither wider nor lower than allowed
    QApplication::processEvents();
    EXPECT_EQ(window.width(), 480);
    EXPECT_EQ(window.height(), 400);
}

// At its first height the window shows as many rows of the sample catalogue as its room allows,
// with no room left empty below; the list gives way when the form shows more.
TEST(SettingsWindow, TheListTakesTheRoomAtTheFirstHeightAndGivesWayToNewLines)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config("XDG_CONFIG_HOME", folder.file("config"));
    Updates updates(nullptr, false);
    const std::unique_ptr<SetupModel> model = SetupModel::demo(SetupModel::Access::granted);
    SettingsWindow window(*model, updates);
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(window.height(), SettingsWindow::idealHeight);
    AccountSharingSection *sharing = window.sharingSection();
    const auto rowsInSight = [sharing] {
        int rows = 0;
        for (AccountRow *row : sharing->rows())
            rows += sharing->listBox()->rect().contains(
                QRect(row->mapTo(sharing->listBox(), QPoint(0, 0)), row->size()));
        return rows;
    };
    ASSERT_EQ(sharing->rows().size(), 16);
    const auto fits = [&window] { return formFits(window); };
    ASSERT_TRUE(testing::waitUntil(fits)) << formBottom(window);
    const int before = rowsInSight();
    EXPECT_GE(before, 11);

    // A line more above the SQL switch: the list gives way, the form still fits.
    const int list = sharing->listHeight();
    sharing->setError(QString("The setting could not be saved: the disk is full."));
    EXPECT_TRUE(testing::waitUntil([&] { return sharing->listHeight() < list && fits(); }))
        << sharing->listHeight() << ", " << formBottom(window);
    sharing->setError(std::nullopt);
    EXPECT_TRUE(testing::waitUntil([&] { return sharing->listHeight() == list && fits(); }))
        << sharing->listHeight() << ", " << formBottom(window);
    EXPECT_EQ(rowsInSight(), before);
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

TEST(SettingsWindow, AFailedSharingWriteShowsTheStoredChoiceAndAnErrorLine)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment config("XDG_CONFIG_HOME", folder.file("config"));
    platform::Preferences::setArguments({});
    SetupModel model(false);
    model.setCatalog(Catalog::madeUp("All", {{"A", {"x", "y"}}}));
    Updates updates(nullptr, false);
    SettingsWindow window(model, updates);
    window.show();
    AccountRow *x = window.sharingSection()->row("account:1");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->node().name, "x");
    {
        testing::FailingWrites failing;
        QTest::mouseClick(x->checkbox(), Qt::LeftButton);
        QTest::mouseClick(window.sharingSection()->allAccountsSwitch(), Qt::LeftButton);
    }
    EXPECT_EQ(model.sharing(), AccountAccess{});
    EXPECT_FALSE(x->checkbox()->isChecked());
    EXPECT_FALSE(window.sharingSection()->allAccountsSwitch()->isChecked());
    EXPECT_TRUE(window.sharingSection()->errorLine()->isVisible());
    EXPECT_TRUE(window.sharingSection()->errorLine()->text().startsWith("The setting could not be saved: "));

    QTest::mouseClick(x->checkbox(), Qt::LeftButton);
    EXPECT_EQ(model.sharing(), (AccountAccess{false, {"x"}}));
    EXPECT_EQ(agent::AccountAccessSetting::current(agent::SQLSetting::domain), (AccountAccess{false, {"x"}}));
    EXPECT_TRUE(x->checkbox()->isChecked());
    EXPECT_FALSE(window.sharingSection()->errorLine()->isVisible());
}

} // namespace
} // namespace quillbrook::app
