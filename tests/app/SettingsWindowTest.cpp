#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/AccountSharingSection.h"
#include "model/SetupModel.h"
#include "windows/SettingsWindow.h"

#include <QApplication>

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
