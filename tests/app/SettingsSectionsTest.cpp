/*
 * Tests the SQL queries and Updates sections of the Settings window against a real settings file
 * in a temporary config folder. The fixture points XDG_CONFIG_HOME there, reads the SQL value back
 * through Preferences, and compares the file's inode to tell a rewrite from no write. The SQL
 * tests check three things: the switch shows on only while all accounts are shared, it writes only
 * on a click, and a failed write shows an error line. The Updates tests check the switches and
 * Check Now against Updates, with and without an update key.
 */
#include "FailingWrites.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "look/ToggleSwitch.h"
#include "platform/Preferences.h"
#include "agent/AgentConfiguration.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/SqlQueriesSection.h"
#include "windows/UpdatesSection.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace quillbrook::app {
namespace {

class SettingsSectionsTest : public ::testing::Test {
protected:
    // m_folder is declared first, so it exists when the override is made here, and each test reads
    // and writes only inside it.
    SettingsSectionsTest()
        : m_config("XDG_CONFIG_HOME", m_folder.file("config"))
    {
        platform::Preferences::setArguments({});
    }

    // Uses the domain agent::SQLSetting names, the one the section's writes are read back from
    // below.
    static platform::Preferences preferences() { return platform::Preferences(std::string(agent::SQLSetting::domain)); }

    std::optional<bool> storedSql() const
    {
        const auto value = preferences().value(agent::SQLSetting::key);
        // A missing key and a non-boolean value both give nullopt, so a test can tell absent from
        // false.
        return value && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
    }

    ino_t fileIdentity() const
    {
        struct stat status {};
        // Gives 0 when the file cannot be read by stat, as when it does not exist yet; a different
        // inode means the file was replaced.
        return ::stat(preferences().filePath().c_str(), &status) == 0 ? status.st_ino : 0;
    }

    support::TemporaryFolder m_folder;
    support::ScopedEnvironment m_config;
};

TEST_F(SettingsSectionsTest, TheSqlSwitchShowsWhatAgentsGetAndWritesOnlyOnAUserChange)
{
    preferences().setValue(agent::SQLSetting::key, true);
    const ino_t before = fileIdentity();
    SqlQueriesSection section;
    section.show();

    // Stored true, not all accounts shared: off, disabled, both footers.
    EXPECT_FALSE(section.toggle()->isChecked());
    // Off and disabled because SQL needs all accounts shared; the stored true is kept, only not
    // shown.
    EXPECT_FALSE(section.toggle()->isEnabled());
    EXPECT_TRUE(section.needsAllAccountsNote()->isVisible());

    // All accounts shared again: the stored value shows, nothing is written.
    section.setAllAccounts(true);
    EXPECT_TRUE(section.toggle()->isChecked());
    EXPECT_TRUE(section.toggle()->isEnabled());
    EXPECT_FALSE(section.needsAllAccountsNote()->isVisible());
    // Turning all accounts off and on again must write nothing: the inode and the stored value
    // stay the same.
    section.setAllAccounts(false);
    section.setAllAccounts(true);
    EXPECT_EQ(fileIdentity(), before);
    EXPECT_EQ(storedSql(), true);

    QTest::mouseClick(section.toggle(), Qt::LeftButton);
    EXPECT_EQ(storedSql(), false);
    EXPECT_FALSE(section.toggle()->isChecked());
}

TEST_F(SettingsSectionsTest, AnAbsentSqlValueShowsOffAndTheSwitchWritesTrue)
{
    SqlQueriesSection section;
    section.setAllAccounts(true);
    section.show();
    EXPECT_FALSE(section.toggle()->isChecked());
    // Showing the section creates no file; the click is the first write.
    EXPECT_FALSE(std::filesystem::exists(preferences().filePath()));
    QTest::mouseClick(section.toggle(), Qt::LeftButton);
    EXPECT_EQ(storedSql(), true);
    EXPECT_TRUE(section.toggle()->isChecked());
    EXPECT_FALSE(section.errorLine()->isVisible());
}

TEST_F(SettingsSectionsTest, AFailedSqlWriteShowsTheStoredValueAndAnErrorLine)
{
    preferences().setValue(agent::SQLSetting::key, false);
    SqlQueriesSection section;
    section.setAllAccounts(true);
    section.show();
    {
        // Writes fail only within this block, so this click's write fails and the second click
        // below succeeds.
        testing::FailingWrites failing;
        QTest::mouseClick(section.toggle(), Qt::LeftButton);
    }
    EXPECT_EQ(storedSql(), false);
    EXPECT_FALSE(section.toggle()->isChecked());
    EXPECT_TRUE(section.errorLine()->isVisible());
    EXPECT_TRUE(section.errorLine()->text().startsWith("The setting could not be saved: "))
        << section.errorLine()->text().toStdString();

    // The next write that works clears the line.
    QTest::mouseClick(section.toggle(), Qt::LeftButton);
    EXPECT_EQ(storedSql(), true);
    EXPECT_FALSE(section.errorLine()->isVisible());
}

TEST_F(SettingsSectionsTest, TheUpdateSwitchesFollowUpdatesAndCheckNowFollowsCanCheck)
{
    Updates updates(nullptr, false);
    UpdatesSection section(updates);
    section.show();
    EXPECT_TRUE(section.automaticSwitch()->isChecked());
    EXPECT_FALSE(section.betasSwitch()->isChecked());
    EXPECT_TRUE(section.checkNowButton()->isEnabled()); // demo: enabled, does nothing
    // Room at the sides like the other buttons.
    const QPushButton *checkNow = section.checkNowButton();
    EXPECT_GE(checkNow->width(), checkNow->fontMetrics().horizontalAdvance(checkNow->text()) + 28);
    QTest::mouseClick(section.betasSwitch(), Qt::LeftButton);
    EXPECT_TRUE(updates.includesBetas());
    QTest::mouseClick(section.automaticSwitch(), Qt::LeftButton);
    EXPECT_FALSE(updates.checksAutomatically());
    QTest::mouseClick(section.checkNowButton(), Qt::LeftButton);
    // The signal is emitted by hand to show that the button follows canCheckChanged.
    emit updates.canCheckChanged(false);
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
}

// A build without its developer's update key gets its updates from its package manager: the
// switches show off and cannot be used, and nothing offers a check that could only fail.
TEST_F(SettingsSectionsTest, WithoutAnUpdateKeyTheSwitchesShowOffAndNothingChecks)
{
    // An Updater with an empty key and a host under the reserved .invalid name. installsUpdates is
    // false while checksAutomatically stays true, and the section must still show the switch off.
    Updates updates(std::make_unique<Updater>(QUrl("https://updates.invalid"), QByteArray()), false);
    ASSERT_FALSE(updates.installsUpdates());
    ASSERT_TRUE(updates.checksAutomatically());
    UpdatesSection section(updates);
    section.show();
    for (const ToggleSwitch *toggle : {section.automaticSwitch(), section.betasSwitch()}) {
        EXPECT_FALSE(toggle->isChecked()) << toggle->objectName().toStdString();
        EXPECT_FALSE(toggle->isEnabled()) << toggle->objectName().toStdString();
    }
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
    // Signals that would otherwise enable the button and tick the switch are emitted by hand;
    // without a key, neither may take effect.
    emit updates.canCheckChanged(true);
    emit updates.checksAutomaticallyChanged(true);
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
    EXPECT_FALSE(section.automaticSwitch()->isChecked());
    bool namesPackageManager = false;
    for (const QLabel *label : section.findChildren<QLabel *>())
        namesPackageManager = namesPackageManager || label->text().contains("package manager");
    EXPECT_TRUE(namesPackageManager);
}

} // namespace
} // namespace quillbrook::app
