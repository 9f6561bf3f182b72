// The open windows follow the settings file when another program changes it: written in place or
// replaced by a rename, in a folder made after the app started, through a link; a broken file
// shows its error; the app's own writes change nothing on show.

#include "EventLoop.h"
#include "ModelTesting.h"

#include "agent/AgentConfiguration.h"
#include "look/ToggleSwitch.h"
#include "model/SettingsFileWatcher.h"
#include "model/SetupModel.h"
#include "platform/Preferences.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/AccountRow.h"
#include "windows/AccountSharingSection.h"
#include "windows/CheckRow.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"
#include "windows/SqlQueriesSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using testing::runEventLoop;
using testing::waitUntil;

// Truncates and rewrites the existing file, so it keeps its inode; through a link, the target is
// what gets written.
void writeInPlace(const fs::path &file, const std::string &contents)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

// As editors and settings syncs do: a new file renamed over the old one.
void writeByRename(const fs::path &file, const std::string &contents)
{
    // The temporary file sits in the same folder, so the rename replaces the file in one step on
    // one file system; afterwards the path has a new inode, so a watch on the old file no longer
    // covers it.
    const fs::path temporary = file.parent_path() / ".settings.tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << contents;
    fs::rename(temporary, file);
}

// The agent service is a fake, and the status and idle queries answer nothing. The database
// location does not exist, so the model runs with no agent and no database. The preferences domain
// is agent::SQLSetting's, so the model and AccountAccessSetting::current read the same file.
SetupServices servicesWithoutAgent()
{
    SetupServices services;
    services.agentService = std::make_shared<apptest::FakeAgentService>();
    services.agentStatus = [](std::chrono::nanoseconds) { return std::optional<agent::AgentStatus>(); };
    services.quitIfIdle = [](std::chrono::nanoseconds) { return std::optional<bool>(); };
    services.location = MoneyMoneyLocation{"/nonexistent/MoneyMoney.sqlite"};
    services.programFolder = "/opt/quillbrook";
    services.preferencesDomain = std::string(agent::SQLSetting::domain);
    services.applicationActive = [] { return true; };
    return services;
}

// The setup window's sharing row and the open Settings window, on one model.
struct Windows {
    // The catalog is set before showing, so both windows start with accounts x and y in group A.
    // Row account:1 is x: clicking it makes the sharing {x} in the last test.
    explicit Windows(SetupModel &model) : view(model), settings(model, updates)
    {
        model.setCatalog(Catalog::madeUp("All", {{"A", {"x", "y"}}}));
        settings.show();
    }

    bool allAccountsOn() const { return settings.sharingSection()->allAccountsSwitch()->isChecked(); }
    bool sqlOn() const { return settings.sqlSection()->toggle()->isChecked(); }
    bool xShared() const { return settings.sharingSection()->row("account:1")->checkbox()->isChecked(); }
    QString sharingText() const { return view.sharingRow()->detail(); }
    QString errorLine() const
    {
        const QLabel *line = settings.sharingSection()->errorLine();
        // A hidden label counts as no error, so text left in a hidden label does not fail a check.
        return line->isVisible() ? line->text() : QString();
    }

    // Members are built in declaration order, so updates exists before settings takes it in the
    // constructor.
    Updates updates{nullptr, false};
    SetupView view;
    SettingsWindow settings;
};

// What both windows show, in one line for the failure message.
std::string shown(const Windows &windows)
{
    return "all " + std::to_string(windows.allAccountsOn()) + ", sql " + std::to_string(windows.sqlOn()) + ", x " +
           std::to_string(windows.xShared()) + ", \"" + windows.sharingText().toStdString() + "\", error \"" +
           windows.errorLine().toStdString() + "\"";
}

class SettingsFileFollowTest : public ::testing::Test {
protected:
    // Resets the preferences arguments to none, so each test starts alike.
    void SetUp() override { platform::Preferences::setArguments({}); }

    support::TemporaryFolder root{"settings-follow"};
    fs::path config = root.path() / "config";
    // Declared after config and before file, so the override is in place for the whole test. The
    // settings file is then config/io.corvantis.quillbrook.json inside the temporary folder.
    support::ScopedEnvironment configHome{"XDG_CONFIG_HOME", config.string()};
    fs::path file = config / "io.corvantis.quillbrook.json";
};

TEST_F(SettingsFileFollowTest, TheWindowsShowWhatAnotherProgramWritesInPlaceOrByRename)
{
    const QString none = "Agents see no accounts until you share some.";
    const QString all = "All accounts, also new ones";
    const QString some = "1 of 2 accounts";
    struct Write {
        const char *name;
        std::function<void(const fs::path &, const std::string &)> write;
    };
    for (const Write &way : {Write{"in place", writeInPlace}, Write{"by rename", writeByRename}}) {
        SCOPED_TRACE(way.name);
        // Each way of writing runs the whole sequence on a fresh folder and model. Each run starts
        // from a file that shares nothing.
        fs::remove_all(config);
        fs::create_directories(config);
        writeInPlace(file, R"({"all_accounts": false})");
        SetupModel model(servicesWithoutAgent(), false);
        Windows windows(model);
        ASSERT_FALSE(windows.allAccountsOn());
        ASSERT_FALSE(windows.sqlOn());
        ASSERT_EQ(windows.sharingText(), none);

        struct Step {
            std::string contents;
            bool all, sql;
            std::optional<bool> x; // while all are shared the list is off, whatever it ticks
            QString text;
        };
        // Step 2 turns all accounts off while the file keeps sql_queries true, yet the SQL switch
        // must show off, since SQL is on only while all accounts are shared. Step 4's empty object
        // brings every value back to off.
        const std::vector<Step> steps = {
            {R"({"all_accounts": true, "sql_queries": true})", true, true, std::nullopt, all},
            {R"({"all_accounts": false, "sql_queries": true, "shared_accounts": ["x"]})", false, false, true, some},
            {R"({"all_accounts": true, "sql_queries": false, "shared_accounts": ["x"]})", true, false, std::nullopt, all},
            {"{}", false, false, false, none},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.contents);
            way.write(file, step.contents);
            // The change reaches the windows only through the event loop after the watcher reports
            // it, so the check polls until it holds or waitUntil gives up.
            EXPECT_TRUE(waitUntil([&] {
                return windows.allAccountsOn() == step.all && windows.sqlOn() == step.sql &&
                       (!step.x || windows.xShared() == *step.x) && windows.sharingText() == step.text && windows.errorLine().isEmpty();
            })) << shown(windows);
            // The model must hold exactly what the agent side reads from the same file, so the
            // windows and the agents agree.
            EXPECT_EQ(model.sharing(), agent::AccountAccessSetting::current(agent::SQLSetting::domain));
        }

        // A broken file is the user's to mend: both windows say why, and nothing shows as shared.
        way.write(file, R"({"all_accounts": tru)");
        // Only the start is compared; the rest is the parser's own message.
        const QString broken = "Quillbrook's settings file " + QString::fromStdString(file.string()) + " cannot be used: ";
        EXPECT_TRUE(waitUntil([&] {
            return windows.sharingText().startsWith(broken) && windows.errorLine().startsWith(broken) &&
                   !windows.allAccountsOn() && !windows.sqlOn();
        })) << shown(windows);
        // A valid write after the broken one must clear the error in both windows and show the new
        // values.
        way.write(file, R"({"all_accounts": true, "sql_queries": true})");
        EXPECT_TRUE(waitUntil([&] {
            return windows.allAccountsOn() && windows.sqlOn() && windows.sharingText() == all &&
                   windows.errorLine().isEmpty();
        })) << shown(windows);
    }
}

TEST_F(SettingsFileFollowTest, AFileInAFolderMadeAfterTheStartOrBehindALinkIsFollowed)
{
    // No folder at all when the app starts: the watch waits above it.
    const fs::path deeper = root.path() / "later" / "config";
    {
        // The override lasts only for this block, so the link case below uses the fixture's config
        // folder again.
        const support::ScopedEnvironment later("XDG_CONFIG_HOME", deeper.string());
        SetupModel model(servicesWithoutAgent(), false);
        Windows windows(model);
        // The folder is made after the model and windows, so the watch had to start on an ancestor
        // that already existed.
        fs::create_directories(deeper);
        writeByRename(deeper / "io.corvantis.quillbrook.json", R"({"all_accounts": true, "sql_queries": true})");
        EXPECT_TRUE(waitUntil([&] { return windows.allAccountsOn() && windows.sqlOn(); })) << shown(windows);
    }

    // The settings file is a link into another folder, where the file it names is replaced.
    const fs::path elsewhere = root.path() / "dotfiles";
    fs::create_directories(elsewhere);
    fs::create_directories(config);
    writeInPlace(elsewhere / "quillbrook.json", R"({"all_accounts": false})");
    // file is the link; the writes below replace or rewrite the target in elsewhere, never the
    // link, and the windows must still follow.
    fs::create_symlink(elsewhere / "quillbrook.json", file);
    SetupModel model(servicesWithoutAgent(), false);
    Windows windows(model);
    ASSERT_FALSE(windows.allAccountsOn());
    writeByRename(elsewhere / "quillbrook.json", R"({"all_accounts": true})");
    EXPECT_TRUE(waitUntil([&] { return windows.allAccountsOn() && !windows.sqlOn(); })) << shown(windows);
    writeInPlace(elsewhere / "quillbrook.json", R"({"all_accounts": true, "sql_queries": true})");
    EXPECT_TRUE(waitUntil([&] { return windows.sqlOn(); })) << shown(windows);
}

TEST_F(SettingsFileFollowTest, TheAppsOwnWritesAreShownOnceAndWrittenOnce)
{
    fs::create_directories(config);
    SetupModel model(servicesWithoutAgent(), false);
    Windows windows(model);
    int sharingChanges = 0;
    int fileChanges = 0;
    QObject::connect(&model, &SetupModel::sharingChanged, [&] { ++sharingChanges; });
    QObject::connect(&model, &SetupModel::settingsFileChanged, [&] { ++fileChanges; });

    // One click on x's box is the app's own write: the model stores sharing {x} to the file.
    QTest::mouseClick(windows.settings.sharingSection()->row("account:1")->checkbox(), Qt::LeftButton);
    ASSERT_EQ(model.sharing(), (AccountAccess{false, {"x"}}));
    // The inode taken right after the write tells whether the file is replaced again later.
    struct stat written {};
    ASSERT_EQ(stat(file.c_str(), &written), 0);
    // The watch reports the model's own replace; what it finds is on show already.
    runEventLoop(static_cast<int>(SetupModel::settingsSettle.count()) * 10);
    struct stat later {};
    ASSERT_EQ(stat(file.c_str(), &later), 0);
    // An unchanged inode means reloading its own write did not make the model replace the file
    // again.
    EXPECT_EQ(later.st_ino, written.st_ino) << "the file was written again";
    // sharingChanged fired once, for the click. settingsFileChanged never fired, since the reload
    // found what was already shown.
    EXPECT_EQ(sharingChanges, 1);
    EXPECT_EQ(fileChanges, 0);
    EXPECT_TRUE(windows.xShared());
    EXPECT_EQ(windows.sharingText(), "1 of 2 accounts");
}

TEST(SettingsFileWatcherTest, WatchesTheFileItsFolderAndAfterAReplaceTheNewFile)
{
    const support::TemporaryFolder root{"settings-watch"};
    const fs::path folder = root.path() / "a" / "b";
    const fs::path file = folder / "settings.json";
    SettingsFileWatcher watcher(file, std::chrono::milliseconds(50));
    const auto watched = [&] {
        QStringList paths = watcher.watchedPaths();
        paths.sort();
        return paths.join(' ').toStdString();
    };
    // Neither a nor b exists yet, so the only path watched is the nearest existing ancestor, the
    // temporary root.
    EXPECT_EQ(watched(), root.path().string());
    int changes = 0;
    QObject::connect(&watcher, &SettingsFileWatcher::changed, [&] { ++changes; });

    fs::create_directories(folder);
    // Once the folder exists the watch moves down to it; the file does not exist yet, so it is not
    // watched.
    EXPECT_TRUE(waitUntil([&] { return watched() == folder.string(); })) << watched();
    writeByRename(file, "{}");
    // Folder and file are both watched now; sorted, the folder comes first because its path is a
    // prefix of the file's.
    EXPECT_TRUE(waitUntil([&] { return watched() == folder.string() + " " + file.string(); })) << watched();
    const int before = changes;
    writeByRename(file, R"({"all_accounts": true})");
    EXPECT_TRUE(waitUntil([&] { return changes > before; }));
    // The new file is watched: a write in place of it is seen too.
    runEventLoop(200);
    const int afterReplace = changes;
    writeInPlace(file, R"({"all_accounts": false})");
    EXPECT_TRUE(waitUntil([&] { return changes > afterReplace; }));
}

} // namespace
} // namespace quillbrook::app
