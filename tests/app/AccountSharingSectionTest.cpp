/*
 * Exercises AccountSharingSection, a widget that lays out a Catalog as a tree of rows (root,
 * groups, accounts), each with a check box and, for groups, a disclosure button. Ticking a box or
 * the share-all switch emits sharingEdited with a proposed AccountAccess. The section shows only
 * what setSharing gives it, so the fixture echoes each edit back the way a storing model would.
 * The tests cover how a ticked group covers the rows below it, how names are escaped and elided,
 * and folding by mouse and keys. They also cover how reloading a catalogue keeps rows, focus and
 * scroll in place, and the list's background and height.
 */
#include "look/Look.h"
#include "look/ToggleSwitch.h"
#include "windows/AccountRow.h"
#include "windows/AccountSharingSection.h"

#include <QCheckBox>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

// Shows every edit back at once, as the model does after storing it.
class SharingSectionTest : public ::testing::Test {
protected:
    // Recording and echoing every edit is what makes a click stick; with the connection removed,
    // the boxes fall back to the last value set, as the test on edits not taken shows. Showing a
    // sized section gives the rows geometry and visibility for mouse clicks and isVisible checks.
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

    // Finds the first row whose node has the given name by walking rows() in order; when none
    // matches, it records a non-fatal failure and returns null.
    AccountRow *row(const std::string &name) const
    {
        for (AccountRow *row : section.rows())
            if (row->node().name == name)
                return row;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }

    // A real mouse click on the check box, so the edit goes through the same path as user input
    // and a disabled box ignores it.
    static void click(AccountRow *row) { QTest::mouseClick(row->checkbox(), Qt::LeftButton); }

    static bool ticked(AccountRow *row) { return row->checkbox()->isChecked(); }
    // A disabled box is one the user cannot change, as when a ticked ancestor or the share-all
    // switch covers it.
    static bool usable(AccountRow *row) { return row->checkbox()->isEnabled(); }

    AccountSharingSection section;
    std::vector<AccountAccess> edits;
};

TEST_F(SharingSectionTest, TickingAGroupCoversItsAccountsAndAddsOnlyItsOwnUuid)
{
    click(row("Savings"));
    ASSERT_EQ(edits.size(), 1u);
    // The edits list the same strings as the shown names, so in this made-up catalogue a node's id
    // equals its name.
    EXPECT_EQ(edits.back(), (AccountAccess{false, {"Savings"}}));

    click(row("Personal"));
    // The account ticked before stays in the set under its now ticked group, so unticking the
    // group later can restore it.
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
    // Checking and Office sit two levels below the root, so covering reaches grandchildren, not
    // only children.
    for (const char *name : {"Personal", "Checking", "Business", "Office"}) {
        EXPECT_TRUE(ticked(row(name))) << name;
        EXPECT_FALSE(usable(row(name))) << name;
    }
}

TEST_F(SharingSectionTest, ShareAllAccountsDimsTheTreeAndKeepsTheTickedSet)
{
    click(row("Office"));
    QTest::mouseClick(section.allAccountsSwitch(), Qt::LeftButton);
    // Switching share-all on keeps Office in the set, so switching it off later returns the same
    // tree.
    EXPECT_EQ(edits.back(), (AccountAccess{true, {"Office"}}));
    // Dimmed by the disabled palette, which draws the same on screen and in window shots.
    EXPECT_FALSE(section.listBox()->isEnabled());
    EXPECT_EQ(section.listBox()->graphicsEffect(), nullptr);
    EXPECT_FALSE(row("Office")->checkbox()->isEnabled());
    // The box is disabled, so the click sends nothing; the two edits are the Office tick and the
    // switch.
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
    // Without the echo, setSharing is never called after the click, so the box and the switch fall
    // back to the empty stored value.
    QObject::disconnect(&section, &AccountSharingSection::sharingEdited, &section, nullptr);
    click(row("Checking"));
    EXPECT_FALSE(ticked(row("Checking")));
    QTest::mouseClick(section.allAccountsSwitch(), Qt::LeftButton);
    EXPECT_FALSE(section.allAccountsSwitch()->isChecked());
}

TEST_F(SharingSectionTest, CollapsingAGroupHidesItsRowsAndExpandingShowsThemWithTheirStates)
{
    click(row("Checking"));
    // The disclosure toggles the group between open and closed; groups start open.
    QTest::mouseClick(row("Personal")->disclosure(), Qt::LeftButton);
    EXPECT_FALSE(row("Checking")->isVisible());
    EXPECT_FALSE(row("Savings")->isVisible());
    EXPECT_TRUE(row("Office")->isVisible());
    QTest::mouseClick(row("Personal")->disclosure(), Qt::LeftButton);
    EXPECT_TRUE(row("Checking")->isVisible());
    EXPECT_TRUE(ticked(row("Checking")));
    // Accounts have no disclosure to click, but keep its place.
    EXPECT_FALSE(row("Office")->disclosure()->isEnabled());
    // Office sits one level deeper than Business and its check box lies exactly 14 pixels further
    // right, so the unused disclosure still takes its space in the row.
    EXPECT_EQ(row("Office")->checkbox()->mapTo(&section, QPoint()).x() - 14,
              row("Business")->checkbox()->mapTo(&section, QPoint()).x());
}

TEST_F(SharingSectionTest, TheDisclosureArrowsWorkFromTheKeyboard)
{
    QToolButton *disclosure = row("Personal")->disclosure();
    EXPECT_TRUE(disclosure->focusPolicy() & Qt::TabFocus);
    disclosure->setFocus();
    // Space presses the focused tool button; the first press folds the open group, the second
    // opens it again.
    QTest::keyClick(disclosure, Qt::Key_Space);
    EXPECT_FALSE(row("Personal")->isExpanded());
    EXPECT_FALSE(row("Checking")->isVisible());
    QTest::keyClick(disclosure, Qt::Key_Space);
    EXPECT_TRUE(row("Checking")->isVisible());
    // Accounts have none to reach.
    EXPECT_FALSE(row("Office")->disclosure()->isVisible());
}

TEST_F(SharingSectionTest, LeftCollapsesAndRightExpandsAGroup)
{
    // Left and Right fold and unfold the group from either of its two focusable controls.
    for (QWidget *control : {static_cast<QWidget *>(row("Personal")->checkbox()),
                             static_cast<QWidget *>(row("Personal")->disclosure())}) {
        QTest::keyClick(control, Qt::Key_Left);
        EXPECT_FALSE(row("Personal")->isExpanded());
        EXPECT_FALSE(row("Checking")->isVisible());
        QTest::keyClick(control, Qt::Key_Right);
        EXPECT_TRUE(row("Personal")->isExpanded());
        EXPECT_TRUE(row("Checking")->isVisible());
    }
    // An account has nothing to fold; the keys change nothing that is shared.
    QTest::keyClick(row("Checking")->checkbox(), Qt::Key_Left);
    EXPECT_TRUE(row("Personal")->isExpanded());
    // No key sent in this test produced an edit.
    EXPECT_TRUE(edits.empty());
}

// Names come from MoneyMoney as the user wrote them: an "&" is a character, not a shortcut.
TEST(AccountSharingSection, NamesShowAsWrittenAndNoKeySharesAnAccount)
{
    // A plain ampersand, one before a letter, a doubled one and HTML-like markup, each of which Qt
    // could take as a shortcut marker or as rich text.
    const std::vector<std::string> names{"Sparen & Anlage", "S&P 500 ETF", "R&&D", "<b>Bold</b>"};
    QWidget window;
    auto *section = new AccountSharingSection(&window);
    section->setCatalog(Catalog::madeUp("All Accounts", {{names[0], {names[1], names[2], names[3]}}}));
    std::vector<AccountAccess> edits;
    QObject::connect(section, &AccountSharingSection::sharingEdited, section,
                     [&edits](const AccountAccess &edited) { edits.push_back(edited); });
    window.resize(480, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const std::string &name : names) {
        AccountRow *row = nullptr;
        for (AccountRow *each : section->rows())
            if (each->node().name == name)
                row = each;
        ASSERT_NE(row, nullptr) << name;
        // For R&&D the box text is R&&&&D, which the replace below turns back into R&&D.
        QCheckBox *box = row->checkbox();
        // No mnemonic means Alt and a letter cannot trigger the box; doubling every ampersand in
        // the text is what gives this.
        EXPECT_TRUE(QKeySequence::mnemonic(box->text()).isEmpty()) << name;
        // What the check box draws: "&&" is one "&".
        EXPECT_EQ(box->text().replace("&&", "&").toStdString(), name);
    }
    // With the focus elsewhere, Alt and a letter of a name do nothing.
    section->findChild<ToggleSwitch *>("shareAllAccounts")->setFocus();
    // P follows the ampersand in S&P 500 ETF and D those in R&&D; none of these keys may reach a
    // check box.
    for (const Qt::Key key : {Qt::Key_P, Qt::Key_A, Qt::Key_D})
        QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
    EXPECT_TRUE(edits.empty());
}

TEST(AccountSharingSection, ALongNameIsCutWithAnEllipsisAndShownWholeInItsTooltip)
{
    const std::string longName =
        "Gemeinschaftskonto Familie Mustermann-Schmidt für Haushalt, Urlaub und Versicherungen";
    // 85 UTF-16 units; the ü counts as one.
    ASSERT_EQ(QString::fromStdString(longName).size(), 85);
    AccountSharingSection section;
    section.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {longName, "Savings & Co"}}}));
    section.resize(480, 600);
    section.show();
    QApplication::processEvents();
    const auto rowNamed = [&section](const std::string &name) {
        for (AccountRow *row : section.rows())
            if (row->node().name == name)
                return row;
        return static_cast<AccountRow *>(nullptr);
    };
    QCheckBox *cut = rowNamed(longName)->checkbox();
    const QWidget *viewport = section.findChild<QScrollArea *>()->viewport();
    // U+2026 is the horizontal ellipsis; the text before it must be a leading part of the full
    // name.
    EXPECT_TRUE(cut->text().endsWith(QChar(0x2026))) << cut->text().toStdString();
    EXPECT_TRUE(QString::fromStdString(longName).startsWith(cut->text().chopped(1)));
    // The right edge of the cut box stays inside the viewport, so the row needs no sideways
    // scrolling.
    EXPECT_LE(cut->mapTo(viewport, QPoint(cut->width(), 0)).x(), viewport->width());
    // The tooltip is compared with the name in HTML-escaped form.
    EXPECT_TRUE(cut->toolTip().contains(QString::fromStdString(longName).toHtmlEscaped()))
        << cut->toolTip().toStdString();
    // A name that fits is shown whole, without a tooltip.
    QCheckBox *whole = rowNamed("Savings & Co")->checkbox();
    // The ampersand is doubled in the text so it shows as written; a name that fits gets no
    // tooltip.
    EXPECT_EQ(whole->text(), "Savings && Co");
    EXPECT_TRUE(whole->toolTip().isEmpty());
}

TEST(AccountSharingSection, AReloadKeepsTheFocusedRowAndTheScrollPosition)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    // Six groups of two accounts plus the root make 19 rows, enough at 600 pixels high to scroll
    // past 40.
    for (int group = 0; group < 6; ++group)
        groups.push_back({"Group " + std::to_string(group), {"A" + std::to_string(group), "B" + std::to_string(group)}});
    const Catalog catalog = Catalog::madeUp("All Accounts", groups);
    QWidget window;
    auto *section = new AccountSharingSection(&window);
    section->setCatalog(catalog);
    window.resize(480, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QScrollBar *bar = section->findChild<QScrollArea *>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40);
    bar->setValue(40);
    // Row 9 in tree order is B2 (the root, then each group followed by its two accounts); the row
    // is found again by its object name.
    section->row(section->rows().at(9)->objectName())->checkbox()->setFocus();
    const QString focused = section->rows().at(9)->objectName();
    ASSERT_TRUE(section->rows().at(9)->checkbox()->hasFocus());
    // A QPointer turns null if the check box is deleted, so matching it after the reload shows the
    // widget was kept, not rebuilt.
    const QPointer<QCheckBox> box = section->rows().at(9)->checkbox();

    // Loading the very same catalogue again is the reload under test.
    section->setCatalog(catalog);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), section->row(focused)->checkbox());
    EXPECT_EQ(bar->value(), 40);
    // The very check box: nothing that holds the focus is replaced.
    EXPECT_EQ(QApplication::focusWidget(), box.data());
}

// A catalogue that changed while the app was in the background (an account renamed, added or gone)
// changes the rows in place: the row with the focus keeps it, also where its own name
// changed, and the list shows the new tree in its order with its states.
TEST(AccountSharingSection, AChangedCatalogueChangesTheRowsInPlace)
{
    QWidget window;
    auto *section = new AccountSharingSection(&window);
    section->setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}},
                                                         {"Business", {"Office", "Tax"}}}));
    // Sharing only Business makes Office and Tax covered and disabled.
    section->setSharing(AccountAccess{false, {"Business"}});
    window.resize(480, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto rowNamed = [section](const std::string &name) {
        for (AccountRow *row : section->rows())
            if (row->node().name == name)
                return row;
        return static_cast<AccountRow *>(nullptr);
    };
    const auto names = [section] {
        std::vector<std::string> shown;
        for (const AccountRow *row : section->rows())
            shown.push_back(std::string(row->depth(), ' ') + row->node().name);
        return shown;
    };
    const QPointer<QCheckBox> checking = rowNamed("Checking")->checkbox();
    const QPointer<QCheckBox> office = rowNamed("Office")->checkbox();
    // The object name identifies the row across catalogue changes, even when its shown name
    // changes.
    const QString officeId = rowNamed("Office")->objectName();
    checking->setFocus(Qt::TabFocusReason);

    // "Checking" renamed, "Tax" gone.
    section->setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Main Checking", "Savings"}},
                                                         {"Business", {"Office"}}}));
    QApplication::processEvents();
    EXPECT_EQ(names(), (std::vector<std::string>{"All Accounts", " Personal", "  Main Checking", "  Savings",
                                                 " Business", "  Office"}));
    // The renamed row kept its widget, so a row's identity does not rest on its name.
    ASSERT_FALSE(checking.isNull());
    EXPECT_EQ(QApplication::focusWidget(), checking.data());
    EXPECT_EQ(rowNamed("Main Checking")->checkbox(), checking.data());
    EXPECT_EQ(checking->text(), "Main Checking");
    // "Tax" back, and a new group with an account.
    section->setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Main Checking", "Savings"}},
                                                         {"Business", {"Office", "Tax"}},
                                                         {"Family", {"Joint"}}}));
    QApplication::processEvents();
    EXPECT_EQ(names(), (std::vector<std::string>{"All Accounts", " Personal", "  Main Checking", "  Savings",
                                                 " Business", "  Office", "  Tax", " Family", "  Joint"}));
    EXPECT_EQ(QApplication::focusWidget(), checking.data());
    // Adding Tax and Family leaves Office on the same check box, found by its earlier object name.
    EXPECT_EQ(section->row(officeId)->checkbox(), office.data());
    // Down the list in the tree's order.
    for (qsizetype index = 1; index < section->rows().size(); ++index)
        EXPECT_GT(section->rows()[index]->y(), section->rows()[index - 1]->y()) << names()[index];
    // Covered by their shared group, as before; the new group is not shared.
    EXPECT_TRUE(office->isChecked());
    EXPECT_FALSE(office->isEnabled());
    EXPECT_FALSE(rowNamed("Joint")->checkbox()->isChecked());
    // Family is a group and shows a disclosure; Joint is an account and does not.
    EXPECT_TRUE(rowNamed("Family")->disclosure()->isVisible());
    EXPECT_FALSE(rowNamed("Joint")->disclosure()->isVisible());
}

// The list is drawn on the text background (QPalette::Base), not the window colour, in both palettes.
TEST(AccountSharingSection, TheListIsDrawnOnTheTextBackground)
{
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? Look::darkPalette() : Look::lightPalette();
        AccountSharingSection section;
        section.setPalette(palette);
        section.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking"}}}));
        section.resize(480, 600);
        section.show();
        const QImage image = section.grab().toImage();
        // A point centred across the list and six pixels above its bottom edge, where the
        // background is sampled.
        const QPoint inside = section.listBox()->mapTo(&section, QPoint(section.listBox()->width() / 2,
                                                                        section.listBox()->height() - 6));
        EXPECT_EQ(image.pixelColor(inside), palette.color(QPalette::Base)) << (dark ? "dark" : "light");
    }
}

TEST(AccountSharingSection, TheListIsAtLeast170HighAndGrowsOnlyWithTheWindowAndItsContent)
{
    AccountSharingSection section;
    // Without a catalogue there is no content, and the floor of 170 applies.
    EXPECT_EQ(section.listHeight(), 170); // no catalog yet
    section.setCatalog(Catalog::madeUp("All", {{"A", {"x"}}}));
    EXPECT_EQ(section.listHeight(), 170); // few accounts
    // The extra 140 is an allowance, used only as far as the content needs it.
    section.setExtraListHeight(140);
    EXPECT_EQ(section.listHeight(), 170); // the content needs no more

    std::vector<std::string> many;
    for (int index = 0; index < 40; ++index)
        many.push_back("Account " + std::to_string(index));
    section.setCatalog(Catalog::madeUp("All", {{"Long", many}}));
    // Forty accounts need more than 170 + 140, so the list stops at 310 and the rest scrolls.
    EXPECT_EQ(section.listHeight(), 310); // window 900 high: 140 more, then it scrolls
    section.setExtraListHeight(0);
    // Taking the allowance back returns the list to its floor even with forty accounts.
    EXPECT_EQ(section.listHeight(), 170);
}

} // namespace
} // namespace quillbrook::app
