#include "look/ToggleSwitch.h"
#include "windows/AccountRow.h"
#include "windows/AccountSharingSection.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

// Shows every edit back at once, as the model does after storing it.
class SharingSectionTest : public ::testing::Test {
protected:
    SharingSectionTest()
    {
        QObject::connect(&section, &AccountSharingSection::sharingEdited, &section,
                         [this](const AccountAccess &edited) {
                             edits.push_back(edited);
                             section.setSharing(edited);
                         });
        section.resize(480, 600);
        section.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}},
                                                            {"Business", {"Office"}}}));
        section.show();
    }

    AccountRow *row(const std::string &name) const
    {
        for (AccountRow *row : section.rows())
            if (row->node().name == name)
                return row;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }

    static void click(AccountRow *row) { QTest::mouseClick(row->checkbox(), Qt::LeftButton); }

    static bool ticked(AccountRow *row) { return row->checkbox()->isChecked(); }
    static bool usable(AccountRow *row) { return row->checkbox()->isEnabled(); }

    AccountSharingSection section;
    std::vector<AccountAccess> edits;
};

TEST_F(SharingSectionTest, TickingAGroupCoversItsAccountsAndAddsOnlyItsOwnUuid)
{
    click(row("Savings"));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits.back(), (AccountAccess{false, {"Savings"}}));

    click(row("Personal"));
    EXPECT_EQ(edits.back(), (AccountAccess{false, {"Personal", "Savings"}}));
    for (const char *name : {"Checking", "Savings"}) {
        EXPECT_TRUE(ticked(row(name))) << name;
        EXPECT_FALSE(usable(row(name))) << name;
    }
    EXPECT_FALSE(ticked(row("Office")));
    EXPECT_TRUE(usable(row("Office")));

    // Unticking the group shows the accounts' own state again.
    click(row("Personal"));
    EXPECT_EQ(edits.back(), (AccountAccess{false, {"Savings"}}));
    EXPECT_FALSE(ticked(row("Checking")));
    EXPECT_TRUE(ticked(row("Savings")));
    EXPECT_TRUE(usable(row("Savings")));

    // The root covers everything below it at any depth.
    click(row("All Accounts"));
    for (const char *name : {"Personal", "Checking", "Business", "Office"}) {
        EXPECT_TRUE(ticked(row(name))) << name;
        EXPECT_FALSE(usable(row(name))) << name;
    }
}

TEST_F(SharingSectionTest, ShareAllAccountsDimsTheTreeAndKeepsTheTickedSet)
{
    click(row("Office"));
    QTest::mouseClick(section.allAccountsSwitch(), Qt::LeftButton);
    EXPECT_EQ(edits.back(), (AccountAccess{true, {"Office"}}));
    EXPECT_FALSE(section.listBox()->isEnabled());
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(section.listBox()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
    click(row("Checking")); // does not react
    EXPECT_EQ(edits.size(), 2u);

    QTest::mouseClick(section.allAccountsSwitch(), Qt::LeftButton);
    EXPECT_EQ(edits.back(), (AccountAccess{false, {"Office"}}));
    EXPECT_TRUE(section.listBox()->isEnabled());
    EXPECT_EQ(section.listBox()->graphicsEffect(), nullptr);
    EXPECT_TRUE(ticked(row("Office")));
}

TEST_F(SharingSectionTest, ShowsTheStoredValueWhenAnEditIsNotTaken)
{
    QObject::disconnect(&section, &AccountSharingSection::sharingEdited, &section, nullptr);
    click(row("Checking"));
    EXPECT_FALSE(ticked(row("Checking")));
    QTest::mouseClick(section.allAccountsSwitch(), Qt::LeftButton);
    EXPECT_FALSE(section.allAccountsSwitch()->isChecked());
}

TEST_F(SharingSectionTest, CollapsingAGroupHidesItsRowsAndExpandingShowsThemWithTheirStates)
{
    click(row("Checking"));
    QTest::mouseClick(row("Personal")->disclosure(), Qt::LeftButton);
    EXPECT_FALSE(row("Checking")->isVisible());
    EXPECT_FALSE(row("Savings")->isVisible());
    EXPECT_TRUE(row("Office")->isVisible());
    QTest::mouseClick(row("Personal")->disclosure(), Qt::LeftButton);
    EXPECT_TRUE(row("Checking")->isVisible());
    EXPECT_TRUE(ticked(row("Checking")));
    // Accounts have no disclosure to click, but keep its place.
    EXPECT_FALSE(row("Office")->disclosure()->isEnabled());
    EXPECT_EQ(row("Office")->checkbox()->mapTo(&section, QPoint()).x() - 14,
              row("Business")->checkbox()->mapTo(&section, QPoint()).x());
}

TEST(AccountSharingSection, TheListIsAtLeast170HighAndGrowsOnlyWithTheWindowAndItsContent)
{
    AccountSharingSection section;
    EXPECT_EQ(section.listHeight(), 170); // no catalog yet
    section.setCatalog(Catalog::madeUp("All", {{"A", {"x"}}}));
    EXPECT_EQ(section.listHeight(), 170); // few accounts
    section.setExtraListHeight(140);
    EXPECT_EQ(section.listHeight(), 170); // the content needs no more

    std::vector<std::string> many;
    for (int index = 0; index < 40; ++index)
        many.push_back("Account " + std::to_string(index));
    section.setCatalog(Catalog::madeUp("All", {{"Long", many}}));
    EXPECT_EQ(section.listHeight(), 310); // window 900 high: 140 more, then it scrolls
    section.setExtraListHeight(0);
    EXPECT_EQ(section.listHeight(), 170);
}

} // namespace
} // namespace quillbrook::app
