#include "EventLoop.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "look/CommandLine.h"
#include "look/CommandText.h"
#include "look/CopyButton.h"
#include "model/SetupModel.h"
#include "windows/ClientSection.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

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
    EXPECT_EQ(section.snippetView()->text(), other.snippet(section.method(), model.serverURL()));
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

// The lines the text shows on screen, as its document laid them out.
QStringList shownLines(const QTextEdit *text)
{
    QStringList lines;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int index = 0; index < layout->lineCount(); ++index) {
            const QTextLine line = layout->lineAt(index);
            lines.append(block.text().mid(line.textStart(), line.textLength()));
        }
    }
    return lines;
}

// Where the cursor at `position` of the shown text is drawn, in the viewport.
QPoint pointAt(const QTextEdit *text, int position)
{
    QTextCursor cursor(text->document());
    cursor.setPosition(position);
    return text->cursorRect(cursor).center();
}

// Selects with the mouse, as a user drags over the text: press at one position, move with the
// button held, release at the other.
void drag(CommandText *text, int from, int to)
{
    QWidget *viewport = text->viewport();
    const QPoint start = pointAt(text, from);
    const QPoint end = pointAt(text, to);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, end, viewport->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
}

// What a middle click pastes after the selection: the primary selection where the platform has
// one; else (the offscreen platform has none) what Qt would have put there, from the same call.
QString primarySelection(const CommandText *text)
{
    if (QGuiApplication::clipboard()->supportsSelection())
        return QGuiApplication::clipboard()->text(QClipboard::Selection);
    const std::unique_ptr<QMimeData> data(text->createMimeDataFromSelection());
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    return data->text();
}

// A model whose quillbrook-mcp lies in `folder`.
std::unique_ptr<SetupModel> modelIn(const std::string &folder)
{
    SetupServices services;
    services.programFolder = folder;
    return std::make_unique<SetupModel>(std::move(services), false);
}

// Every text to copy, of every client and method, with a server path that holds a space and one
// longer than a line: on screen no command or configuration line breaks inside the path, and
// however the user copies (a mouse selection for the middle button, Ctrl+C, the context menu, the
// copy button) the copy is the text as written.
TEST_F(ClientSectionTest, EveryWayOfCopyingGivesTheTextAsWritten)
{
    const std::string longFolder = "/home/someone/a-rather-long-folder-name/and-another-long-one/with-a-third-one/"
                                   "and-a-fourth/quillbrook";
    for (const std::string &folder : {std::string("/opt/My Apps/Quillbrook for Linux"), longFolder}) {
        const std::unique_ptr<SetupModel> model = modelIn(folder);
        const QString path = model->serverURL();
        QWidget window;
        auto *section = new ClientSection(*model, ClientConfiguration::claudeCode, SetupMethod::terminal, &window);
        window.setFixedWidth(504); // as wide as in the setup window
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(section);
        layout->addStretch();
        window.resize(504, 1000);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        CommandText *text = section->snippetView()->textView();
        for (const ClientConfiguration &client : ClientConfiguration::allCases()) {
            for (const SetupMethod method : client.methods()) {
                if (method == SetupMethod::oneClick)
                    continue;
                section->pickClient(client);
                section->pickMethod(method);
                QApplication::processEvents();
                const QString snippet = client.snippet(method, path);
                const std::string label = client.title().toStdString() + ", " + title(method).toStdString() + ", "
                    + folder;
                ASSERT_EQ(section->snippet(), snippet) << label;
                ASSERT_EQ(text->snippet(), snippet) << label;
                const QStringList lines = shownLines(text);
                if (method != SetupMethod::prompt) {
                    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                            [&](const QString &line) { return line.contains(path); }))
                        << label << ": " << lines.join(" | ").toStdString();
                    // What does not fit scrolls, and the box is high enough for the lines and the bar.
                    EXPECT_EQ(text->horizontalScrollBar()->isVisible(), folder == longFolder) << label;
                    EXPECT_EQ(text->verticalScrollBar()->maximum(), 0) << label;
                }
                if (!snippet.contains(u'\n') && folder == longFolder) {
                    EXPECT_GT(lines.size(), 1) << label;
                }

                drag(text, 0, text->document()->characterCount() - 1);
                EXPECT_EQ(text->textCursor().selectedText().size(), text->document()->characterCount() - 1) << label;
                EXPECT_EQ(primarySelection(text), snippet) << label;

                QGuiApplication::clipboard()->clear();
                QTest::keySequence(text, QKeySequence::Copy);
                EXPECT_EQ(QGuiApplication::clipboard()->text(), snippet) << label;

                QGuiApplication::clipboard()->clear();
                const std::unique_ptr<QMenu> menu(text->createStandardContextMenu());
                QAction *copy = menu->findChild<QAction *>("edit-copy");
                ASSERT_NE(copy, nullptr) << label;
                ASSERT_TRUE(copy->isEnabled()) << label;
                copy->trigger();
                EXPECT_EQ(QGuiApplication::clipboard()->text(), snippet) << label;

                QGuiApplication::clipboard()->clear();
                QTest::mouseClick(section->copyButton(), Qt::LeftButton);
                EXPECT_EQ(QGuiApplication::clipboard()->text(), snippet) << label;
            }
        }
    }
}

// A selection that starts inside a command and ends on a later line copies the words between as
// written, one space where the line broke; it outlasts the section showing its content again.
TEST_F(ClientSectionTest, APartOfACommandCopiesAsWritten)
{
    const std::unique_ptr<SetupModel> model = modelIn("/opt/My Apps/quillbrook");
    ClientSection section(*model, ClientConfiguration::claudeCode, SetupMethod::terminal);
    section.setFixedWidth(504);
    section.show();
    QApplication::processEvents();
    CommandText *text = section.snippetView()->textView();
    const QString command = "claude mcp add --scope user quillbrook -- \"/opt/My Apps/quillbrook/quillbrook-mcp\"";
    ASSERT_EQ(text->snippet(), command);
    ASSERT_EQ(text->lines().size(), 2) << text->lines().join(" | ").toStdString();
    const QString shown = text->toPlainText();
    drag(text, int(shown.indexOf("quillbrook --")), int(shown.indexOf("/quillbrook-mcp")));
    EXPECT_EQ(primarySelection(text), "quillbrook -- \"/opt/My Apps/quillbrook");
    // The section looks again when the app becomes active; the selection stays.
    section.refreshInstalled();
    EXPECT_EQ(primarySelection(text), "quillbrook -- \"/opt/My Apps/quillbrook");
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
