/*
 * Drives a CheckRow widget through setCheck and reads back what it shows: the command at the end
 * of a detail with its wrapping and copy button, the icon for each state, the detail line and the
 * buttons. Each test builds a row and calls setCheck with a state, an optional detail and optional
 * buttons, then inspects the result through accessors such as detail, commandLine, icon and
 * buttons. Several tests call setCheck more than once on the same row, because a later call must
 * replace the earlier detail and buttons. When nothing changed, the row must keep its widgets, and
 * it must hide buttons that are no longer passed instead of deleting them.
 */
#include "look/CommandLine.h"
#include "look/CopyButton.h"
#include "look/Look.h"
#include "look/Symbols.h"
#include "windows/CheckRow.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillbrook::app {
namespace {

// A command a detail ends with (the keyring's and the service manager's) never breaks inside a word
// or an option, at any width, and the copy button beside it copies it whole.
TEST(CheckRow, ACommandInTheDetailBreaksOnlyBetweenItsWordsAndCopies)
{
    // Each case splits a detail into the prose before the command and the command itself, so the
    // test can join them with one space and expect the row to find exactly the command again.
    struct Case {
        QString lead;
        QString command;
    };
    for (const Case &c : {
             Case{"MoneyMoney’s keyring item holds no password, or the keyring is locked. Unlock your keyring, or "
                  "store MoneyMoney’s database password with:",
                  "secret-tool store --label=MoneyMoney service MoneyMoney account Auto-Login"},
             Case{"systemd does not report the background service as enabled. Press Enable to register it; if it stays "
                  "off, this command tells why:",
                  "systemctl --user status io.corvantis.quillbrook.agent.socket"},
         }) {
        // The row only gets the joined text, so finding the command is up to the row; the command
        // line must end up holding exactly the tail after the lead and its space.
        const QString text = c.lead + " " + c.command;
        const std::string label = c.command.toStdString();
        CheckRow row("Database");
        row.setCheck(CheckRow::State::failed, text);
        // Showing the row makes isVisible on the command line mean that the row itself showed it,
        // since a child of a hidden widget never counts as visible.
        row.show();
        EXPECT_EQ(row.detail(), text);
        ASSERT_TRUE(row.commandLine()->isVisible()) << label;
        EXPECT_EQ(row.commandLine()->text(), c.command);
        // The command's own words, split on single spaces, are the only pieces a wrapped line may
        // be made of; a line holding just part of an option such as "--label=" would fail the
        // contains check below.
        const QStringList words = c.command.split(u' ');
        // Widths go from roomy to narrow; at 300 pixels and below every command must wrap onto at
        // least two lines.
        for (const int width : {560, 420, 300, 200, 120}) {
            row.resize(width, row.heightForWidth(width));
            // The command line is given 40 pixels less than the row and its own height for that
            // width, so its lines are laid out for that width.
            row.commandLine()->resize(width - 40, row.commandLine()->heightForWidth(width - 40));
            const QStringList lines = row.commandLine()->lines();
            // Joining the lines with single spaces must rebuild the command exactly, so a wrap
            // neither drops nor adds characters and every break falls on a space.
            EXPECT_EQ(lines.join(u' '), c.command) << width;
            for (const QString &line : lines)
                for (const QString &word : line.split(u' '))
                    EXPECT_TRUE(words.contains(word)) << width << ": " << line.toStdString();
            if (width <= 300) {
                EXPECT_GT(lines.size(), 1) << label << ", " << width;
            }
        }
        // Clearing first stops a command left on the clipboard by the previous case from making
        // the check pass.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(row.commandLine()->copyButton(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.command);

        // A detail that holds no command must hide the command line again, so a reused row does
        // not keep showing the old command.
        row.setCheck(CheckRow::State::failed, QString("It broke."));
        EXPECT_FALSE(row.commandLine()->isVisible());
    }
}

// Buttons stay on the title's line of a two-line row, and long ones get the side padding short
// ones have.
TEST(CheckRow, ButtonsSitOnTheFirstLineWithRoomAtTheSides)
{
    CheckRow row("Access to MoneyMoney Data");
    QPushButton *reveal = CheckRow::smallButton("Show in File Manager");
    row.setCheck(CheckRow::State::failed,
                 QString("Quillbrook cannot read MoneyMoney’s database. Make sure your user may read it and every "
                         "folder above it."),
                 {reveal});
    // The height is the larger of heightForWidth and sizeHint, so at 360 pixels the row has room
    // for the detail wrapped over several lines.
    row.resize(360, std::max(row.heightForWidth(360), row.sizeHint().height()));
    row.show();
    // Processing events lets the layout place the button before its geometry is read.
    QApplication::processEvents();
    ASSERT_GT(row.height(), 2 * reveal->height()) << "the detail should take several lines";
    EXPECT_LE(reveal->geometry().top(), 4); // not centred on the row
    // Both the long button in the row and a short one made fresh need at least 28 pixels beyond
    // their text's advance; expandedTo counts the minimum size too when it is wider than the hint.
    for (QPushButton *button : {reveal, CheckRow::smallButton("Check")}) {
        const int text = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->sizeHint().expandedTo(button->minimumSize()).width() - text, 28)
            << button->text().toStdString();
    }
}

// One row is reused for every state, so each case also checks that setCheck swaps the icon widget:
// a spinner where the state has no symbol, a symbol view otherwise.
TEST(CheckRow, EachStateHasItsIconInItsColour)
{
    CheckRow row("Database");
    const QPalette &palette = row.palette();
    struct Case {
        CheckRow::State state;
        std::optional<Symbol> symbol; // none: the spinner
        QColor color;
    };
    // Expected colours come from the row's own palette through Look, so they match whatever
    // palette the style gives the row.
    for (const Case &c : {Case{CheckRow::State::ok, Symbol::checkmarkCircle, Look::green(palette)},
                          Case{CheckRow::State::waiting, Symbol::circle, Look::secondary(palette)},
                          Case{CheckRow::State::pending, std::nullopt, {}},
                          Case{CheckRow::State::warning, Symbol::warningTriangle, Look::orange(palette)},
                          Case{CheckRow::State::failed, Symbol::xmarkCircle, Look::red(palette)}}) {
        // No detail is passed, so only the state decides the icon.
        row.setCheck(c.state, std::nullopt);
        if (!c.symbol) {
            EXPECT_NE(qobject_cast<Spinner *>(row.icon()), nullptr);
            // The spinner case has no symbol or colour to compare.
            continue;
        }
        const auto *icon = qobject_cast<SymbolView *>(row.icon());
        ASSERT_NE(icon, nullptr) << int(c.state);
        EXPECT_EQ(icon->symbol(), *c.symbol);
        EXPECT_EQ(icon->color(), c.color);
    }
}

// A second call with no detail and no buttons must clear both from the first call, while the title
// from the constructor stays.
TEST(CheckRow, ShowsTheDetailLineOnlyWhenThereIsOneAndReplacesItsButtons)
{
    CheckRow row("Database");
    row.setCheck(CheckRow::State::ok, QString("12 accounts"), {CheckRow::smallButton("Check")});
    EXPECT_TRUE(row.hasDetail());
    EXPECT_EQ(row.detail(), "12 accounts");
    ASSERT_EQ(row.buttons().size(), 1);
    row.setCheck(CheckRow::State::pending, std::nullopt);
    EXPECT_FALSE(row.hasDetail());
    EXPECT_TRUE(row.buttons().isEmpty());
    EXPECT_EQ(row.title(), "Database");
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

// The button's own click handler calls setCheck, which replaces the row's buttons while that click
// is still being delivered to the button; the test passes if the click returns and the new state
// holds.
TEST(CheckRow, AButtonWhoseClickReplacesTheRowsButtonsIsNotDeletedUnderItself)
{
    CheckRow row("Database");
    QPushButton *check = CheckRow::smallButton("Check");
    // The row is the connection's context object, so the connection ends with the row.
    QObject::connect(check, &QPushButton::clicked, &row, [&row] { row.setCheck(CheckRow::State::pending, std::nullopt); });
    row.setCheck(CheckRow::State::waiting, std::nullopt, {check});
    row.show();
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(row.buttons().isEmpty());
    EXPECT_EQ(row.state(), CheckRow::State::pending);
}

// The agent's poll shows its row again every few seconds: a row shown again as it is keeps every
// part, a button passed again keeps the focus, and one no longer passed is hidden, never deleted,
// and shows again when it is passed again.
TEST(CheckRow, ShowsANewStateInPlaceAndTheSameStateWithoutAChange)
{
    // The row has a parent window so the window can become active and the button can hold keyboard
    // focus.
    QWidget window;
    auto *row = new CheckRow("Background Service", &window);
    row->resize(520, 60);
    // A QPointer turns null once the button is deleted, which lets the test tell a hidden button
    // from a deleted one.
    const QPointer<QPushButton> enable = CheckRow::smallButton("Enable");
    const QString detail = "systemd does not report the background service as enabled. Press Enable to register "
                           "it; if it stays off, this command tells why: systemctl --user status "
                           "io.corvantis.quillbrook.agent.socket";
    row->setCheck(CheckRow::State::failed, detail, {enable});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    enable->setFocus(Qt::TabFocusReason);
    // Children are sorted by address, so two snapshots compare equal whenever the same widgets
    // exist, whatever order findChildren returns them in.
    const auto parts = [row] {
        QList<QWidget *> all = row->findChildren<QWidget *>();
        std::sort(all.begin(), all.end());
        return all;
    };
    const QList<QWidget *> before = parts();
    const QWidget *icon = row->icon();

    // Same state, detail and button again: every child widget and the icon must be reused, and the
    // focus must stay on the button.
    row->setCheck(CheckRow::State::failed, detail, {enable});
    EXPECT_EQ(parts(), before);
    EXPECT_EQ(row->icon(), icon);
    EXPECT_TRUE(enable->hasFocus());

    // No buttons this time: the button must survive but be hidden and left out of buttons(), and
    // the failure mark must go from the icon.
    row->setCheck(CheckRow::State::ok, QString("No active sessions"));
    ASSERT_FALSE(enable.isNull());
    EXPECT_TRUE(enable->isHidden());
    EXPECT_TRUE(row->buttons().isEmpty());
    EXPECT_NE(qobject_cast<SymbolView *>(row->icon())->symbol(), Symbol::xmarkCircle);

    // Passing the same button again must show it again as the row's only button, with the failure
    // mark back.
    row->setCheck(CheckRow::State::failed, detail, {enable});
    EXPECT_TRUE(enable->isVisible());
    EXPECT_EQ(row->buttons(), QList<QPushButton *>{enable.data()});
    EXPECT_EQ(qobject_cast<SymbolView *>(row->icon())->symbol(), Symbol::xmarkCircle);
}

} // namespace
} // namespace quillbrook::app
