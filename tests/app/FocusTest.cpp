#include "Contrast.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "look/CommandLine.h"
#include "look/CommandText.h"
#include "look/CopyButton.h"
#include "look/AppStyle.h"
#include "look/Look.h"
#include "look/ToggleSwitch.h"
#include "model/SetupModel.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/AccountRow.h"
#include "windows/AccountSharingSection.h"
#include "windows/CheckRow.h"
#include "windows/ClientSection.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"
#include "windows/UpdatesSection.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace quillbrook::app {
namespace {

using testing::contrast;

// How the focus changes the pixels around a control: for each side of its rectangle (the middle
// third, up to 5 pixels outside), the strongest contrast between a pixel with and without the
// focus; the least of the four sides. 3 or more: the focus shows all round (WCAG's focus rule).
double weakestFocusChange(const QImage &without, const QImage &with, const QRect &control)
{
    const auto strongest = [&](const std::function<QPoint(int along, int depth)> &at, int length) {
        double best = 1;
        for (int along = length / 3; along < 2 * length / 3 + 1; ++along)
            for (int depth = -2; depth <= 5; ++depth) {
                const QPoint point = at(along, depth);
                if (with.rect().contains(point))
                    best = std::max(best, contrast(without.pixelColor(point), with.pixelColor(point)));
            }
        return best;
    };
    const int w = control.width(), h = control.height();
    const QPoint o = control.topLeft();
    return std::min({strongest([&](int a, int d) { return o + QPoint(a, -1 - d); }, w),
                     strongest([&](int a, int d) { return o + QPoint(a, h + d); }, w),
                     strongest([&](int a, int d) { return o + QPoint(-1 - d, a); }, h),
                     strongest([&](int a, int d) { return o + QPoint(w + d, a); }, h)});
}

// The app's look for the whole application while a test runs.
class AppLook {
public:
    explicit AppLook(bool dark)
        : m_palette(QApplication::palette())
    {
        Look::apply(*qApp, dark);
    }
    ~AppLook()
    {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(m_palette);
    }

private:
    QPalette m_palette;
};

std::string describe(const QWidget *widget)
{
    if (!widget)
        return "nothing";
    QString text = widget->objectName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->text().isEmpty())
        text += " “" + button->text() + "”";
    return QStringLiteral("%1 %2").arg(widget->metaObject()->className(), text).toStdString();
}

// Presses Tab from the window's start until the focus comes back round; the controls in the order
// they took the focus. At each, the focus must show with a change of 3:1 or more all round.
std::vector<QWidget *> walkWithTab(QWidget *window, const std::string &label)
{
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    std::vector<QWidget *> visited;
    for (int step = 0; step < 40; ++step) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        if (!focused) {
            ADD_FAILURE() << label << ": Tab left no control with the focus";
            break;
        }
        if (!visited.empty() && focused == visited.front())
            break;
        visited.push_back(focused);
        // Nothing without a look of its own takes the focus.
        EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(focused), nullptr) << label << ": " << describe(focused);
        EXPECT_TRUE(focused->isVisible()) << label << ": " << describe(focused);
        QApplication::processEvents();
        const QImage with = window->grab().toImage();
        focused->clearFocus();
        QApplication::processEvents();
        const QImage without = window->grab().toImage();
        focused->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect area(focused->mapTo(window, QPoint(0, 0)), focused->size());
        EXPECT_GE(weakestFocusChange(without, with, area), 3.0) << label << ": " << describe(focused);
    }
    return visited;
}

void expectOrder(const std::vector<QWidget *> &visited, const std::vector<QWidget *> &expected, QWidget *window,
                 const std::string &label)
{
    std::vector<std::string> got, want;
    for (const QWidget *widget : visited)
        got.push_back(describe(widget));
    for (const QWidget *widget : expected)
        want.push_back(widget ? describe(widget) : "(missing)");
    EXPECT_EQ(got, want) << label;
    // Down the screen.
    for (size_t index = 1; index < visited.size(); ++index)
        EXPECT_GE(visited[index]->mapTo(window, visited[index]->rect().bottomLeft()).y(),
                  visited[index - 1]->mapTo(window, QPoint(0, 0)).y())
            << label << ": " << got[index];
}

// A demo model whose rows show a button each where a row can have one, and the keyring command;
// `agentError` says why the background service is off.
void showEveryKindOfRow(SetupModel &model, const QString &agentError)
{
    model.setAccess(SetupModel::Access::granted);
    model.setDatabase(DatabaseState::failed(
        "MoneyMoney’s keyring item holds no password. Store it with: secret-tool store --label=MoneyMoney service "
        "MoneyMoney account Auto-Login"));
    model.setAgentStatus(SetupModel::ServiceStatus::notRegistered);
    model.setAgentError(agentError);
    model.setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking"}}}));
    model.setSharing(AccountAccess{false, {"Personal"}});
}

class FocusTest : public ::testing::TestWithParam<bool> {
protected:
    support::TemporaryFolder m_folder;
    support::ScopedEnvironment m_config{"XDG_CONFIG_HOME", m_folder.file("config")};
    support::ScopedEnvironment m_data{"XDG_DATA_HOME", m_folder.file("data")};
    AppLook m_look{GetParam()};
};

// The setup window with a button on each row that can have one, the keyring command and a
// client of each kind: Tab reaches every control from top to bottom, and each shows its focus.
TEST_P(FocusTest, TheSetupWindowShowsFocusOnEveryControlInScreenOrder)
{
    SetupModel model(true);
    showEveryKindOfRow(model, "No systemd user session is running.");
    for (const auto &[client, method] : {std::pair{ClientConfiguration::claudeDesktop, SetupMethod::oneClick},
                                         std::pair{ClientConfiguration::claudeCode, SetupMethod::terminal}}) {
        SetupView view(model, client, method);
        const std::string label = std::string(GetParam() ? "dark " : "light ")
            + ClientConfiguration(client).title().toStdString();
        const std::vector<QWidget *> visited = walkWithTab(&view, label);
        ClientSection *section = view.clientSection();
        std::vector<QWidget *> expected{view.databaseRow()->button("Check"),
                                        view.databaseRow()->commandLine()->copyButton(),
                                        view.agentRow()->button("Enable"), view.sharingRow()->button("Settings…"),
                                        section->clientPicker(), section->methodPicker()};
        expected.push_back(method == SetupMethod::oneClick ? static_cast<QWidget *>(section->installButton())
                                                           : section->copyButton());
        expectOrder(visited, expected, &view, label);
    }
}

// A click into a text to copy (the keyring command, the systemctl advice, the client's command)
// puts the reading position there: Tab goes on to the copy button beside it, Shift+Tab back to
// what comes before it, as from the copy button. No caret blinks in the read-only text.
TEST_P(FocusTest, TabAfterAClickIntoACommandGoesOnFromThere)
{
    SetupModel model(true);
    showEveryKindOfRow(model, "systemd does not report the background service as enabled. Press Enable to register it; "
                              "if it stays off, this command tells why: systemctl --user status "
                              "io.corvantis.quillbrook.agent.socket");
    SetupView view(model, ClientConfiguration::claudeCode, SetupMethod::terminal);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ClientSection *section = view.clientSection();
    ASSERT_TRUE(view.agentRow()->commandLine()->isVisible()) << view.agentRow()->detail().toStdString();
    const std::vector<std::pair<const char *, CommandLine *>> commands{
        {"keyring command", view.databaseRow()->commandLine()},
        {"systemctl advice", view.agentRow()->commandLine()},
        {"client command", section->snippetView()},
    };
    const std::vector<std::pair<const char *, QWidget *>> before{
        {"keyring command", view.databaseRow()->button("Check")},
        {"systemctl advice", view.agentRow()->button("Enable")},
        {"client command", section->methodPicker()},
    };
    for (size_t index = 0; index < commands.size(); ++index) {
        const auto &[label, command] = commands[index];
        CommandText *text = command->textView();
        const auto clickIntoText = [&] {
            QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(6, text->viewport()->height() / 2));
            ASSERT_EQ(QApplication::focusWidget(), text) << label;
        };
        clickIntoText();
        // The text looks the same with the focus as without: no caret.
        QApplication::processEvents();
        const QImage focused = text->viewport()->grab().toImage();
        text->clearFocus();
        QApplication::processEvents();
        EXPECT_TRUE(focused == text->viewport()->grab().toImage()) << label << ": a caret shows";

        // The keys still select and copy it.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(text, QKeySequence::SelectAll);
        QTest::keySequence(text, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), command->text()) << label;

        clickIntoText();
        QTest::keyClick(text, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), command->copyButton())
            << label << ": Tab went to " << describe(QApplication::focusWidget());

        clickIntoText();
        QTest::keyClick(text, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), before[index].second)
            << label << ": Shift+Tab went to " << describe(QApplication::focusWidget());
    }
    // So does a click into a row's text.
    QLabel *detail = nullptr;
    for (QLabel *label : view.databaseRow()->findChildren<QLabel *>())
        if (label->text().startsWith("MoneyMoney’s keyring item"))
            detail = label;
    ASSERT_NE(detail, nullptr);
    for (const bool next : {true, false}) {
        QTest::mouseClick(detail, Qt::LeftButton, {}, QPoint(4, detail->height() / 2));
        ASSERT_EQ(QApplication::focusWidget(), detail);
        QTest::keyClick(detail, next ? Qt::Key_Tab : Qt::Key_Backtab, next ? Qt::NoModifier : Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), next ? static_cast<QWidget *>(view.databaseRow()->commandLine()->copyButton())
                                                    : view.databaseRow()->button("Check"))
            << describe(QApplication::focusWidget());
    }
}

// Settings: the switch above the list, every row, then the switches and the button below.
TEST_P(FocusTest, TheSettingsWindowShowsFocusOnEveryControlInScreenOrder)
{
    SetupModel model(true);
    model.setCatalog(
        Catalog::madeUp("All Accounts", {{"Personal", {"Checking", "Savings"}}, {"Business", {"Office"}}}));
    model.setSharing(AccountAccess{false, {"Savings"}});
    Updates updates(nullptr, false);
    SettingsWindow window(model, updates);
    const std::string label = GetParam() ? "dark" : "light";
    const std::vector<QWidget *> visited = walkWithTab(&window, label);
    AccountSharingSection *sharing = window.sharingSection();
    std::vector<QWidget *> expected{window.findChild<ToggleSwitch *>("shareAllAccounts")};
    for (AccountRow *row : sharing->rows()) {
        if (row->disclosure()->isVisible())
            expected.push_back(row->disclosure());
        if (row->checkbox()->isEnabled())
            expected.push_back(row->checkbox());
    }
    // "Allow SQL queries" waits for "Share All Accounts".
    UpdatesSection *updatesSection = window.updatesSection();
    expected.insert(expected.end(), {updatesSection->automaticSwitch(), updatesSection->betasSwitch(),
                                     updatesSection->checkNowButton()});
    expectOrder(visited, expected, &window, label);
}

INSTANTIATE_TEST_SUITE_P(BothPalettes, FocusTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace quillbrook::app
