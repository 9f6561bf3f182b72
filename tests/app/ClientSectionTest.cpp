#include "EventLoop.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "model/SetupModel.h"
#include "look/CommandLine.h"
#include "windows/ClientSection.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillbrook::app {
namespace {

// Pick by what the user sees in the picker.
void pick(QComboBox *picker, const QString &title)
{
    const int index = picker->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

// No desktop entries and no configuration of the user's: no client app counts as installed.
class ClientSectionTest : public ::testing::Test {
protected:
    support::TemporaryFolder m_folder;
    support::ScopedEnvironment m_data{"XDG_DATA_HOME", m_folder.file("data")};
    support::ScopedEnvironment m_dataDirs{"XDG_DATA_DIRS", m_folder.file("none")};
    support::ScopedEnvironment m_config{"XDG_CONFIG_HOME", m_folder.file("config")};
    support::ScopedEnvironment m_configDirs{"XDG_CONFIG_DIRS", m_folder.file("none")};
    support::ScopedEnvironment m_path{"PATH", m_folder.file("none")};
};

TEST_F(ClientSectionTest, ANewClientLandsOnItsFirstMethodAndClearsTheInstallError)
{
    SetupModel model(true);
    ClientSection section(model, ClientConfiguration::claudeCode, SetupMethod::configurationFile);
    section.show();
    model.setInstallError(QString("It failed."));
    pick(section.clientPicker(), ClientConfiguration(ClientConfiguration::cursor).title());
    EXPECT_EQ(section.client(), ClientConfiguration(ClientConfiguration::cursor));
    EXPECT_EQ(section.method(), ClientConfiguration(ClientConfiguration::cursor).methods().front());
    EXPECT_EQ(model.installError(), std::nullopt);

    // Another client that also offers the method chosen before still starts on its first one.
    pick(section.methodPicker(), title(SetupMethod::configurationFile));
    EXPECT_EQ(section.method(), SetupMethod::configurationFile);
    pick(section.clientPicker(), ClientConfiguration(ClientConfiguration::vsCode).title());
    EXPECT_EQ(section.method(), ClientConfiguration(ClientConfiguration::vsCode).methods().front());
}

TEST_F(ClientSectionTest, PickingTheClientShownChangesNothing)
{
    SetupModel model(true);
    ClientSection section(model, ClientConfiguration::claudeCode, SetupMethod::configurationFile);
    section.show();
    ASSERT_NE(ClientConfiguration(ClientConfiguration::claudeCode).methods().front(), SetupMethod::configurationFile);
    model.setInstallError(QString("It failed."));
    pick(section.clientPicker(), ClientConfiguration(ClientConfiguration::claudeCode).title());
    EXPECT_EQ(section.method(), SetupMethod::configurationFile);
    EXPECT_EQ(model.installError(), std::optional<QString>("It failed."));
}

TEST_F(ClientSectionTest, AClientWithOneMethodShowsNoMethodPickerAndTheManualPart)
{
    SetupModel model(true);
    ClientSection section(model, ClientConfiguration::claudeDesktop, SetupMethod::oneClick);
    section.show();
    EXPECT_TRUE(section.oneClickPart()->isVisible());
    pick(section.clientPicker(), ClientConfiguration(ClientConfiguration::other).title());
    ASSERT_EQ(ClientConfiguration(ClientConfiguration::other).methods().size(), 1);
    EXPECT_FALSE(section.methodPicker()->isVisible());
    EXPECT_TRUE(section.manualPart()->isVisible());
    EXPECT_FALSE(section.oneClickPart()->isVisible());
    const ClientConfiguration other(ClientConfiguration::other);
    EXPECT_EQ(section.instructionsLabel()->text(), other.instructions(section.method()));
    EXPECT_EQ(section.snippetLabel()->text(), other.snippet(section.method(), model.serverURL()));
}

TEST_F(ClientSectionTest, TheCopyButtonLeavesExactlyTheSnippetAsPlainText)
{
    SetupModel model(true);
    ClientSection section(model, ClientConfiguration::claudeCode, SetupMethod::terminal);
    section.show();
    auto *rich = new QMimeData;
    rich->setHtml("<b>old</b>");
    rich->setData("application/x-other", "other");
    QGuiApplication::clipboard()->setMimeData(rich);
    QTest::mouseClick(section.copyButton(), Qt::LeftButton);
    const QMimeData *now = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              ClientConfiguration(ClientConfiguration::claudeCode).snippet(SetupMethod::terminal, model.serverURL()));
    EXPECT_FALSE(now->hasHtml());
    EXPECT_FALSE(now->hasFormat("application/x-other"));
    // It shows for a moment that it copied, then offers to copy again.
    EXPECT_EQ(section.copyButton()->toolTip(), "Copied");
    EXPECT_TRUE(testing::waitUntil([&] { return section.copyButton()->toolTip() == "Copy"; }));
}

// The lines a label shows its text in at its width, as Qt lays them out.
QStringList shownLines(const QLabel *label)
{
    QStringList lines;
    for (const QString &paragraph : label->text().split(u'\n')) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

// Commands break between their arguments, never inside the program's path; copying gives the
// command as written.
TEST_F(ClientSectionTest, CommandsBreakOnlyBetweenTheirArguments)
{
    SetupModel model(true);
    QWidget window;
    auto *section = new ClientSection(model, ClientConfiguration::claudeCode, SetupMethod::terminal, &window);
    // As wide as in the setup window.
    window.setFixedWidth(504);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(section);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QString path = model.serverURL();
    for (const auto client : {ClientConfiguration::claudeCode, ClientConfiguration::vsCode,
                              ClientConfiguration::geminiCLI, ClientConfiguration::chatGPT}) {
        const ClientConfiguration configuration(client);
        pick(section->clientPicker(), configuration.title());
        pick(section->methodPicker(), title(SetupMethod::terminal));
        QApplication::processEvents();
        const QString command = configuration.snippet(SetupMethod::terminal, model.serverURL());
        const std::string label = configuration.title().toStdString();
        EXPECT_EQ(section->snippet(), command) << label;
        const QStringList lines = shownLines(section->snippetLabel());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(path); }))
            << label << ": " << lines.join(" | ").toStdString();
        // Every break stands for a space between arguments (or follows a comma of a JSON argument).
        QStringList trimmed;
        for (const QString &line : lines)
            trimmed.append(line.trimmed());
        EXPECT_EQ(CommandLine::joinLines(trimmed.join(u'\n')), command)
            << label << ": " << lines.join(" | ").toStdString();
        // Selected and copied with the keyboard: the command as written.
        section->snippetLabel()->setFocus();
        section->snippetLabel()->setSelection(0, int(section->snippetLabel()->text().size()));
        QTest::keySequence(section->snippetLabel(), QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), command) << label;
        QTest::mouseClick(section->copyButton(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), command) << label;
    }
}

TEST_F(ClientSectionTest, TheInstallButtonNeedsTheClientsAppExceptInADemo)
{
    struct Case {
        bool demo;
        ClientConfiguration::Client client;
        bool enabled;
        QString note;
    };
    for (const Case &c : {
             Case{true, ClientConfiguration::claudeDesktop, true, ClientConfiguration(ClientConfiguration::claudeDesktop).installNote()},
             Case{false, ClientConfiguration::claudeDesktop, false, "Claude Desktop is not installed on this computer."},
             Case{false, ClientConfiguration::cursor, false,
                  "Cursor is not installed on this computer, or it does not open its install links."},
         }) {
        SetupModel model(c.demo);
        const ClientConfiguration client(c.client);
        ClientSection section(model, client, SetupMethod::oneClick);
        section.show();
        EXPECT_EQ(section.installButton()->isEnabled(), c.enabled) << client.title().toStdString();
        EXPECT_EQ(section.installButton()->text().trimmed(), "Install in " + client.title());
        EXPECT_EQ(section.noteLabel()->text(), c.note);
        EXPECT_EQ(section.introLabel()->text(), client.installIntro());
        EXPECT_FALSE(section.errorLabel()->isVisible());
        model.setInstallError(QString("The extension could not be written."));
        EXPECT_TRUE(section.errorLabel()->isVisible());
        EXPECT_EQ(section.errorLabel()->text(), "The extension could not be written.");
    }
}

TEST_F(ClientSectionTest, AnAppThatTakesTheClientsLinksEnablesTheButton)
{
    std::filesystem::create_directories(m_folder.file("data/applications"));
    std::ofstream(m_folder.file("data/applications/cursor.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Cursor\nExec=/bin/true --open-url %U\n"
           "MimeType=x-scheme-handler/cursor;\n";
    SetupModel model(false);
    const ClientConfiguration cursor(ClientConfiguration::cursor);
    ClientSection section(model, ClientConfiguration::claudeDesktop, SetupMethod::oneClick);
    section.show();
    EXPECT_FALSE(section.installButton()->isEnabled()); // Claude Desktop: no entry takes its scheme
    pick(section.clientPicker(), cursor.title());
    ASSERT_EQ(section.method(), SetupMethod::oneClick);
    EXPECT_TRUE(section.installButton()->isEnabled());
    EXPECT_EQ(section.noteLabel()->text(), cursor.installNote());
}

TEST_F(ClientSectionTest, TheChatGPTNoteShowsForChatGPTOnlyWithEachOfItsMethods)
{
    SetupModel model(true);
    ClientSection section(model, ClientConfiguration::claudeDesktop, SetupMethod::oneClick);
    section.show();
    EXPECT_FALSE(section.chatGPTNote()->isVisible());
    pick(section.clientPicker(), ClientConfiguration(ClientConfiguration::chatGPT).title());
    for (const SetupMethod method : ClientConfiguration(ClientConfiguration::chatGPT).methods()) {
        pick(section.methodPicker(), title(method));
        EXPECT_TRUE(section.chatGPTNote()->isVisible());
        EXPECT_EQ(section.chatGPTNote()->text(),
                  "Only Codex can start local MCP servers like Quillbrook – ChatGPT in the browser cannot, and there "
                  "is no ChatGPT app for Linux.");
    }
    pick(section.clientPicker(), ClientConfiguration(ClientConfiguration::zed).title());
    EXPECT_FALSE(section.chatGPTNote()->isVisible());
}

} // namespace
} // namespace quillbrook::app
