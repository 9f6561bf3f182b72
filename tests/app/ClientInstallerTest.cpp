// Before any Qt header: GLib names a member "signals", which Qt defines as a keyword.
#include "support/PrivateKeyring.h"

#include "clients/ClientInstaller.h"

#include "clients/ClientInstallation.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <QDBusConnection>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using Client = ClientConfiguration::Client;

// The server path handed to installClient and to the link builders; the expected links are
// computed from it.
const QString P = "/usr/lib/quillbrook/quillbrook-mcp";

// A private set of desktop entries and mimeapps.list files, and a recorder program for their
// Exec= lines that writes its arguments (each ended by a null byte) beside itself.
class DesktopFixture {
public:
    // The members are initialized in declaration order, and m_root is declared first, so folder()
    // can already use it here. Every XDG lookup variable points into the temporary root, so entry
    // and default-app lookups see only what this fixture writes.
    DesktopFixture()
        : m_dataHome("XDG_DATA_HOME", folder("data")), m_configHome("XDG_CONFIG_HOME", folder("config")),
          m_dataDirs("XDG_DATA_DIRS", folder("data-dirs")), m_configDirs("XDG_CONFIG_DIRS", folder("config-dirs")),
          m_desktop("XDG_CURRENT_DESKTOP", std::nullopt)
    {
        fs::create_directories(m_root.path() / "data" / "applications");
        // The recorder lives in a folder whose name holds a space, so each Exec= line must quote
        // its path correctly.
        fs::create_directories(m_root.path() / "with space");
        // The script writes to ".partial" and then renames it, so ".arguments" only ever appears
        // complete. recorded() waits for that file to exist and would otherwise race a
        // half-written file. printf ends each argument with a null byte.
        std::ofstream(recorder()) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.partial\" && mv \"$0.partial\" \"$0.arguments\"\n";
        // Mode 0755 makes the script executable, so a desktop launcher can run it.
        fs::permissions(recorder(), fs::perms(0755));
    }

    std::string folder(const char *name) const { return (m_root.path() / name).string(); }
    fs::path recorder() const { return m_root.path() / "with space" / "recorder"; }
    // Nothing creates this folder. Tests check its absence to show that no bundle was written.
    fs::path privateFolder() const { return m_root.path() / "private" / "io.corvantis.quillbrook-test"; }

    void addEntry(const std::string &id, const std::string &name, const std::string &mimeTypes,
                  const std::string &exec) const
    {
        // MimeType= lists the types and schemes this entry declares it opens. Exec= is the command
        // line the launcher expands.
        std::ofstream(m_root.path() / "data" / "applications" / id)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\nMimeType=" << mimeTypes
            << "\n";
    }

    void writeMimeApps(const std::string &text) const { std::ofstream(m_root.path() / "config" / "mimeapps.list") << text; }

    // The arguments the recorder received, waiting for it (it runs detached).
    std::optional<std::vector<std::string>> recorded() const
    {
        const fs::path log = recorder().string() + ".arguments";
        // qWaitFor keeps processing events while it polls, for up to 30 seconds. On a timeout it
        // returns nullopt, so the caller's ASSERT fails instead of hanging.
        if (!QTest::qWaitFor([&] { return fs::exists(log); }, 30000))
            return std::nullopt;
        std::ifstream file(log, std::ios::binary);
        std::vector<std::string> arguments;
        std::string argument;
        // Splitting on '\0' gives one element per argument, empty ones included. The final
        // terminator adds no extra element, because the next read hits end of file.
        while (std::getline(file, argument, '\0'))
            arguments.push_back(argument);
        return arguments;
    }

private:
    support::TemporaryFolder m_root{"desktop-entries"};
    support::ScopedEnvironment m_dataHome;
    support::ScopedEnvironment m_configHome;
    support::ScopedEnvironment m_dataDirs;
    support::ScopedEnvironment m_configDirs;
    support::ScopedEnvironment m_desktop;
};

TEST(ClientInstaller, LinkClientsGetTheLinkAsOneArgument)
{
    const struct {
        Client client;
        const char *id;
        const char *mimeTypes;
        const char *arguments; // after the recorder's path in Exec=
        QByteArray link;
    } cases[] = {
        {Client::cursor, "cursor.desktop", "text/plain;x-scheme-handler/cursor;", "--open-url %U",
         ClientInstallation::cursorLink(P)},
        {Client::vsCode, "code-url-handler.desktop", "x-scheme-handler/vscode", "--open-url %U",
         ClientInstallation::vsCodeLink(P)},
        {Client::lmStudio, "lm-studio.desktop", "x-scheme-handler/lmstudio;", "%u", ClientInstallation::lmStudioLink(P)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const DesktopFixture fixture;
        // The quotes keep the spaced recorder path as one word. The launcher replaces %U or %u
        // with the link.
        fixture.addEntry(c.id, "App", c.mimeTypes, "\"" + fixture.recorder().string() + "\" " + c.arguments);
        const auto entry = ClientConfiguration(c.client).installingApp(P);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->id, c.id);

        // installClient returns nullopt on success, and otherwise a message for the user.
        EXPECT_EQ(installClient(c.client, P, std::nullopt, fixture.privateFolder()), std::nullopt);
        const auto arguments = fixture.recorded();
        ASSERT_TRUE(arguments);
        std::vector<std::string> expected{c.link.toStdString()};
        // The recorder sees the literal "--open-url" argument before the link only when Exec=
        // contains it.
        if (std::string(c.arguments).starts_with("--open-url"))
            expected.insert(expected.begin(), "--open-url");
        EXPECT_EQ(*arguments, expected);
        // A link installation writes no bundle.
        EXPECT_FALSE(fs::exists(fixture.privateFolder()));
    }
}

TEST(ClientInstaller, ClaudeDesktopGetsThePrivateBundle)
{
    const DesktopFixture fixture;
    fixture.addEntry("claude-desktop.desktop", "Claude", "x-scheme-handler/claude;",
                     "\"" + fixture.recorder().string() + "\" %u");
    // This client gets a bundle file inside the private folder, passed as a plain path rather than
    // a link.
    EXPECT_EQ(installClient(Client::claudeDesktop, P, appIconPNG(), fixture.privateFolder()), std::nullopt);
    const auto arguments = fixture.recorded();
    ASSERT_TRUE(arguments);
    const fs::path bundle = fixture.privateFolder() / "Quillbrook.mcpb";
    EXPECT_EQ(*arguments, std::vector<std::string>{bundle.string()});
    // The bundle carries the app icon.
    int error = 0;
    // libzip opens the bundle read-only. zip_name_locate returns a non-negative index only when
    // the entry exists.
    zip_t *archive = zip_open(bundle.c_str(), ZIP_RDONLY, &error);
    ASSERT_TRUE(archive);
    EXPECT_GE(zip_name_locate(archive, "icon.png", 0), 0);
    zip_close(archive);
    struct stat status {};
    // lstat does not follow a symbolic link, so the mode checked is the folder's own. Masked with
    // 07777, the mode must be 0700, accessible to the owner alone.
    ASSERT_EQ(lstat(fixture.privateFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(ClientInstaller, OnlyAnEntryThatDeclaresTheSchemeIsStarted)
{
    const DesktopFixture fixture;
    // Named as the default, but it does not say it opens claude: links; nor does the browser.
    fixture.addEntry("browser.desktop", "Browser", "text/html;", "\"" + fixture.recorder().string() + "\" %u");
    // The default association alone is not enough: the named entry's MimeType= lacks the scheme,
    // so no installing app is found.
    fixture.writeMimeApps("[Default Applications]\nx-scheme-handler/claude=browser.desktop;\n");
    EXPECT_FALSE(ClientConfiguration(Client::claudeDesktop).installingApp(P));
    // With no app to start, the call still reports no error, writes no bundle and launches
    // nothing.
    EXPECT_EQ(installClient(Client::claudeDesktop, P, std::nullopt, fixture.privateFolder()), std::nullopt);
    EXPECT_FALSE(fs::exists(fixture.privateFolder() / "Quillbrook.mcpb"));
    EXPECT_FALSE(fs::exists(fixture.recorder().string() + ".arguments"));
}

TEST(ClientInstaller, MissingProgramIsReportedAndTheBundleKept)
{
    const DesktopFixture fixture;
    // Exec= names a program that does not exist, so starting it fails after the bundle is already
    // written.
    fixture.addEntry("claude-desktop.desktop", "Claude", "x-scheme-handler/claude;",
                     fixture.folder("nowhere") + "/claude-desktop %u");
    // The message quotes the entry's Name= value in typographic quotes.
    EXPECT_EQ(installClient(Client::claudeDesktop, P, std::nullopt, fixture.privateFolder()),
              QString("“Claude” could not be started."));
    EXPECT_TRUE(fs::is_regular_file(fixture.privateFolder() / "Quillbrook.mcpb"));
}

TEST(ClientInstaller, UnfitPrivateFolderWritesNothing)
{
    const DesktopFixture fixture;
    fixture.addEntry("claude-desktop.desktop", "Claude", "x-scheme-handler/claude;",
                     "\"" + fixture.recorder().string() + "\" %u");
    // Someone else's link where the private folder should be.
    fs::create_directories(fixture.privateFolder().parent_path());
    fs::create_directory(fixture.folder("elsewhere"));
    // The private folder's path is a symbolic link to another folder. The installer must refuse it
    // rather than write through it.
    fs::create_symlink(fixture.folder("elsewhere"), fixture.privateFolder());
    const auto error = installClient(Client::claudeDesktop, P, std::nullopt, fixture.privateFolder());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("The Claude extension could not be written: "));
    EXPECT_TRUE(error->endsWith("it is a symbolic link"));
    // The link target stays empty, which shows nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(fixture.folder("elsewhere")));
}

// org.freedesktop.FileManager1 as far as revealing needs: it records the items it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One element per call, holding the URI list that call passed.
    QList<QStringList> shown;

public Q_SLOTS:
    // The slot's name and arguments match the D-Bus method, and ExportAllSlots makes the slot
    // callable over the bus.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

TEST(ClientInstaller, RevealAsksTheFileManager)
{
    // Used here only for the address of a private bus, so the session's own file manager is never
    // reached.
    support::PrivateKeyring bus(support::PrivateKeyring::Service::none);
    const QString address = QString::fromStdString(bus.busAddress());
    // There are two named connections: this one serves the fake file manager, and the other one
    // makes the call.
    QDBusConnection service = QDBusConnection::connectToBus(address, "reveal-file-manager");
    ASSERT_TRUE(service.isConnected());
    FakeFileManager fileManager;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    // Claiming the well-known name routes the file manager calls on this bus to the fake.
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    QDBusConnection client = QDBusConnection::connectToBus(address, "reveal-client");

    revealInFileManager("/home/anna/Library/Money Money/MoneyMoney.sqlite", client);
    // Waiting processes events, so the service connection can deliver the incoming call to the
    // fake.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, 30000));
    EXPECT_EQ(fileManager.shown, QList<QStringList>{{"file:///home/anna/Library/Money%20Money/MoneyMoney.sqlite"}});

    // Disconnecting by name releases both connections, so later tests start without them.
    QDBusConnection::disconnectFromBus("reveal-client");
    QDBusConnection::disconnectFromBus("reveal-file-manager");
}

TEST(ClientInstaller, RevealWithoutFileManagerOpensTheFolder)
{
    const DesktopFixture fixture;
    // No service holds the file manager name on this bus, so revealing falls back to the entry
    // that opens inode/directory. The recorder then receives the containing folder as a plain
    // path.
    fixture.addEntry("files.desktop", "Files", "inode/directory;", "\"" + fixture.recorder().string() + "\" %U");
    support::PrivateKeyring bus(support::PrivateKeyring::Service::none);
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus.busAddress()), "reveal-alone");

    revealInFileManager(QString::fromStdString(fixture.folder("data") + "/MoneyMoney.sqlite"), client);
    const auto arguments = fixture.recorded();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, std::vector<std::string>{fixture.folder("data")});
    QDBusConnection::disconnectFromBus("reveal-alone");
}

} // namespace
} // namespace quillbrook::app

#include "ClientInstallerTest.moc"
