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

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

TEST(SettingsWindow, IsFixedInWidthAndGivesHeightAbove760ToTheAccountList)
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
    EXPECT_EQ(window.extraListHeight(), 0);

    struct Case {
        int height, extra, list;
    };
    for (const Case &c : {Case{400, 0, 170}, Case{900, 140, 310}, Case{760, 0, 170}}) {
        window.resize(480, c.height);
        QApplication::processEvents();
        EXPECT_EQ(window.height(), c.height);
        EXPECT_EQ(window.extraListHeight(), c.extra) << c.height;
        EXPECT_EQ(window.sharingSection()->listHeight(), c.list) << c.height;
    }
    window.resize(700, 300); // neither wider nor lower than allowed
    QApplication::processEvents();
    EXPECT_EQ(window.width(), 480);
    EXPECT_EQ(window.height(), 400);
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
