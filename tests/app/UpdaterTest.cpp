#include "EventLoop.h"
#include "LoopbackHttpServer.h"
#include "TestSigningKey.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include "platform/Preferences.h"
#include "updates/Appcast.h"
#include "updates/PackageOpener.h"
#include "updates/PackageSignature.h"
#include "updates/UpdatePreferences.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/UpdatePrompts.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillbrook::app {
namespace {

using testing::LoopbackHttpServer;
using testing::waitUntil;
using testing::TestSigningKey;

struct FeedItem {
    QString version;
    QString url;
    qint64 length;
    QByteArray signature;
};

QByteArray appcast(const QList<FeedItem> &items)
{
    QByteArray xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Quillbrook</title>)";
    for (const FeedItem &item : items) {
        xml += "<item><title>Quillbrook</title><sparkle:version>" + item.version.toUtf8()
            + "</sparkle:version><sparkle:shortVersionString>" + item.version.toUtf8()
            + "</sparkle:shortVersionString><description><![CDATA[<p>Better.</p>]]></description>"
            + "<enclosure url=\"" + item.url.toUtf8() + "\" length=\"" + QByteArray::number(item.length)
            + "\" type=\"application/vnd.debian.binary-package\" sparkle:edSignature=\""
            + item.signature.toBase64() + "\"/></item>";
    }
    return xml + "</channel></rss>";
}

TEST(Appcast, VersionsCompareAsNumbers)
{
    struct Case {
        const char *left, *right;
        int order;
    };
    for (const Case &c : {Case{"1.10", "1.9", 1}, Case{"2", "2.0", 0}, Case{"2.0.1", "2", 1}, Case{"9", "10", -1},
                          Case{"41", "41", 0}, Case{"1.x", "1.0", 0}})
        EXPECT_EQ(compareVersions(c.left, c.right), c.order) << c.left << " vs " << c.right;
}

TEST(Appcast, SkipsIncompleteItemsAndRejectsMalformedXml)
{
    const QByteArray signature(64, 'x');
    QByteArray xml = appcast({{"7", "https://example.org/q7.deb", 10, signature},
                              {"8", "https://example.org/q8.deb", 10, {}},  // no signature
                              {"9", "https://example.org/q9.deb", 0, signature}, // no length
                              {"", "https://example.org/qa.deb", 10, signature}});
    const auto items = parseAppcast(xml);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->front().version, "7");
    EXPECT_EQ(items->front().url, QUrl("https://example.org/q7.deb"));
    EXPECT_EQ(items->front().signature, signature);
    EXPECT_EQ(items->front().description, "<p>Better.</p>");
    EXPECT_FALSE(parseAppcast("<rss><channel><item></channel>"));
}

TEST(PackageSignature, VerifiesOnlyTheSignedBytesUnderTheRightKey)
{
    const TestSigningKey key, other;
    const QByteArray package = "a package";
    EXPECT_TRUE(verifyPackageSignature(package, key.sign(package), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature("a packagf", key.sign(package), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature(package, other.sign(package), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature(package, key.sign(package).left(63), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature(package, key.sign(package), {}));
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
        : m_config("XDG_CONFIG_HOME", m_folder.file("config"))
    {
        std::filesystem::create_directory(m_folder.file("downloads"));
        std::filesystem::permissions(m_folder.file("downloads"), std::filesystem::perms::owner_all);
        platform::Preferences::setArguments({});
    }

    std::unique_ptr<Updater> makeUpdater(const QByteArray &publicKey)
    {
        auto updater = std::make_unique<Updater>(QUrl(m_server.base()), publicKey, true);
        updater->setCurrentBuild("5");
        updater->setDownloadFolder(QString::fromStdString(m_folder.file("downloads")));
        updater->setPackageOpener([this](const QString &path) -> std::optional<QString> {
            m_opened.append(path);
            return std::nullopt;
        });
        return updater;
    }

    QStringList downloads() const
    {
        return QDir(QString::fromStdString(m_folder.file("downloads"))).entryList(QDir::Files | QDir::Hidden);
    }

    support::TemporaryFolder m_folder;
    support::ScopedEnvironment m_config;
    LoopbackHttpServer m_server;
    TestSigningKey m_key;
    QStringList m_opened;
};

TEST_F(UpdaterTest, OffersOnlyANewerVersion)
{
    struct Case {
        QString build;
        QList<QString> versions;
        QString offered; // empty: up to date
    };
    for (const Case &c : {Case{"5", {"6"}, "6"}, Case{"5", {"5"}, ""}, Case{"5", {"4"}, ""},
                          Case{"5", {"4", "7", "6"}, "7"}, Case{"1.9", {"1.10"}, "1.10"}}) {
        QList<FeedItem> items;
        for (const QString &version : c.versions)
            items.append({version, m_server.base() + "/p.deb", 10, QByteArray(64, 's')});
        m_server.route("/quillbrook/appcast.xml", {200, appcast(items)});
        auto updater = makeUpdater(m_key.publicKey());
        updater->setCurrentBuild(c.build);
        QSignalSpy found(updater.get(), &Updater::updateFound);
        QSignalSpy current(updater.get(), &Updater::upToDate);
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return found.size() + current.size() > 0; }));
        if (c.offered.isEmpty()) {
            EXPECT_EQ(current.size(), 1) << c.build.toStdString();
            EXPECT_EQ(found.size(), 0);
        } else {
            ASSERT_EQ(found.size(), 1) << c.build.toStdString();
            EXPECT_EQ(found.front().front().value<AppcastItem>().version, c.offered);
            EXPECT_TRUE(found.front().back().toBool()); // asked for by the user
        }
    }
}

TEST_F(UpdaterTest, ReadsTheBetaFeedWhileBetasAreStored)
{
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy done(updater.get(), &Updater::canCheckChanged);
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return done.size() == 2; }));
    ASSERT_TRUE(UpdatePreferences::setFlag("updates_betas", true));
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return done.size() == 4; }));
    EXPECT_EQ(m_server.requests(), QStringList({"/quillbrook/appcast.xml", "/quillbrook/appcast-beta.xml"}));
}

TEST_F(UpdaterTest, ReportsFeedsThatFail)
{
    struct Case {
        const char *name;
        LoopbackHttpServer::Response response;
        const char *reasonStart;
    };
    for (const Case &c :
         {Case{"malformed", {200, "<rss><channel><item>"}, "The update server sent a feed that cannot be read."},
          Case{"404", {404, "gone"}, "The update server could not be reached: "},
          Case{"redirect to http", {302, {}, "http://updates.example/quillbrook/appcast.xml"},
               "Updates are only loaded over HTTPS, not from http://updates.example/"}}) {
        m_server.route("/quillbrook/appcast.xml", c.response);
        auto updater = makeUpdater(m_key.publicKey());
        QSignalSpy failed(updater.get(), &Updater::checkFailed);
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return failed.size() > 0; })) << c.name;
        EXPECT_TRUE(failed.front().front().toString().startsWith(c.reasonStart))
            << c.name << ": " << failed.front().front().toString().toStdString();
    }
}

TEST_F(UpdaterTest, FollowsARedirectThatStaysAllowed)
{
    m_server.route("/quillbrook/appcast.xml", {301, {}, (m_server.base() + "/moved.xml").toUtf8()});
    m_server.route("/moved.xml", {200, appcast({{"6", m_server.base() + "/p.deb", 3, QByteArray(64, 's')}})});
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy found(updater.get(), &Updater::updateFound);
    updater->checkForUpdates();
    EXPECT_TRUE(waitUntil([&] { return found.size() > 0; }));
}

TEST_F(UpdaterTest, ChecksStayDisabledWhileASlowServerAnswers)
{
    m_server.route("/quillbrook/appcast.xml", {200, appcast({}), {}, 1500});
    auto updater = makeUpdater(m_key.publicKey());
    Updates updates(std::move(updater), false);
    QSignalSpy changes(&updates, &Updates::canCheckChanged);
    EXPECT_TRUE(updates.canCheck());
    updates.checkForUpdates();
    EXPECT_FALSE(updates.canCheck());
    updates.checkForUpdates(); // ignored while one runs
    ASSERT_TRUE(waitUntil([&] { return updates.canCheck(); }));
    EXPECT_EQ(m_server.requests().size(), 1);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(changes[0][0].toBool());
    EXPECT_TRUE(changes[1][0].toBool());
}

TEST_F(UpdaterTest, InstallsOnlyAVerifiedPackageOfTheAnnouncedSize)
{
    const QByteArray package = "!<arch>\ndebian-binary package bytes";
    const TestSigningKey stranger;
    struct Case {
        const char *name;
        QString url;
        qint64 length;
        QByteArray signature;
        LoopbackHttpServer::Response response;
        bool opened;
    };
    const QString url = m_server.base() + "/quillbrook_6.deb";
    for (const Case &c : {
             Case{"good", url, package.size(), m_key.sign(package), {200, package}, true},
             Case{"bad signature", url, package.size(), m_key.sign("other"), {200, package}, false},
             Case{"wrong key", url, package.size(), stranger.sign(package), {200, package}, false},
             Case{"shorter", url, package.size() + 1, m_key.sign(package), {200, package}, false},
             Case{"longer", url, package.size() - 1, m_key.sign(package), {200, package}, false},
             Case{"404", url, package.size(), m_key.sign(package), {404, "gone"}, false},
             Case{"redirect to http", url, package.size(), m_key.sign(package),
                  {302, {}, "http://updates.example/quillbrook_6.deb"}, false},
             Case{"http off loopback", "http://updates.example/quillbrook_6.deb", package.size(),
                  m_key.sign(package), {200, package}, false},
         }) {
        m_opened.clear();
        m_server.route("/quillbrook_6.deb", c.response);
        auto updater = makeUpdater(m_key.publicKey());
        QSignalSpy opened(updater.get(), &Updater::packageOpened);
        QSignalSpy failed(updater.get(), &Updater::installFailed);
        updater->install({"6", "6", {}, QUrl(c.url), c.length, c.signature});
        ASSERT_TRUE(waitUntil([&] { return opened.size() + failed.size() == 1; })) << c.name;
        if (c.opened) {
            const QString path = QString::fromStdString(m_folder.file("downloads/quillbrook_6.deb"));
            EXPECT_EQ(m_opened, QStringList{path}) << c.name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), package);
            EXPECT_EQ(downloads(), QStringList{"quillbrook_6.deb"});
        } else {
            EXPECT_TRUE(m_opened.isEmpty()) << c.name;
            EXPECT_EQ(failed.size(), 1) << c.name;
            EXPECT_TRUE(downloads().isEmpty()) << c.name << ": " << downloads().join(",").toStdString();
        }
        EXPECT_TRUE(updater->canCheck());
        for (const QString &name : downloads())
            QFile::remove(QString::fromStdString(m_folder.file("downloads/")) + name);
    }
}

TEST_F(UpdaterTest, DownloadsOnlyIntoAPrivateFolder)
{
    const QByteArray package = "package";
    m_server.route("/quillbrook_6.deb", {200, package});
    // A link could be pointed elsewhere between the check of the package and its installation.
    std::filesystem::remove(m_folder.file("downloads"));
    std::filesystem::create_directory(m_folder.file("elsewhere"));
    std::filesystem::create_directory_symlink(m_folder.file("elsewhere"), m_folder.file("downloads"));
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy failed(updater.get(), &Updater::installFailed);
    updater->install({"6", "6", {}, QUrl(m_server.base() + "/quillbrook_6.deb"), package.size(), m_key.sign(package)});
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.front().front().toString().startsWith("The update could not be saved: "));
    EXPECT_TRUE(failed.front().front().toString().endsWith("it is a symbolic link"));
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(m_opened.isEmpty());
}

TEST_F(UpdaterTest, ChecksOnItsOwnAtMostOnceADay)
{
    m_server.route("/quillbrook/appcast.xml", {200, appcast({})});
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy changes(updater.get(), &Updater::canCheckChanged);

    ASSERT_TRUE(UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc().addSecs(-23 * 3600)));
    EXPECT_FALSE(updater->checkIfDue());
    ASSERT_TRUE(UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc().addSecs(-25 * 3600)));
    updater->setAutomaticallyChecks(false);
    EXPECT_FALSE(updater->checkIfDue());
    EXPECT_TRUE(m_server.requests().isEmpty());

    updater->setAutomaticallyChecks(true);
    EXPECT_TRUE(updater->checkIfDue());
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_FALSE(updater->checkIfDue()); // the check just made counts
}

TEST_F(UpdaterTest, FirstRunTakesTheBuildsBetaChoiceAndAStoredChoiceWins)
{
    EXPECT_TRUE(Updates::betasByDefault("YES"));
    EXPECT_FALSE(Updates::betasByDefault("yes"));
    EXPECT_FALSE(Updates::betasByDefault(""));

    {
        Updates updates(makeUpdater(m_key.publicKey()), true);
        EXPECT_TRUE(updates.includesBetas());
        EXPECT_TRUE(UpdatePreferences::flag("updates_betas", false));
        EXPECT_TRUE(updates.updater()->feed().feedURLString().endsWith("/quillbrook/appcast-beta.xml"));
        updates.setIncludesBetas(false);
        EXPECT_FALSE(UpdatePreferences::flag("updates_betas", true));
        EXPECT_TRUE(updates.updater()->feed().feedURLString().endsWith("/quillbrook/appcast.xml"));
        updates.setChecksAutomatically(false);
        EXPECT_FALSE(updates.updater()->automaticallyChecks());
    }
    Updates again(makeUpdater(m_key.publicKey()), true);
    EXPECT_FALSE(again.includesBetas()); // the stored false wins over the build's YES
    EXPECT_FALSE(again.checksAutomatically());
}

TEST_F(UpdaterTest, DemoModeRunsNothingAndWritesNothing)
{
    Updates updates(nullptr, true);
    EXPECT_TRUE(updates.canCheck());
    EXPECT_TRUE(updates.checksAutomatically());
    EXPECT_TRUE(updates.includesBetas());
    updates.checkForUpdates();
    updates.setIncludesBetas(false);
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("config")));
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

TEST(UpdatePackage, OpensWithTheHandlerOfDebianPackagesAsOneArgument)
{
    const support::TemporaryFolder folder;
    const support::ScopedEnvironment data("XDG_DATA_HOME", folder.file("data"));
    const support::ScopedEnvironment config("XDG_CONFIG_HOME", folder.file("config"));
    const support::ScopedEnvironment dataDirs("XDG_DATA_DIRS", folder.file("none"));
    const support::ScopedEnvironment configDirs("XDG_CONFIG_DIRS", folder.file("none"));
    std::filesystem::create_directories(folder.file("data/applications"));
    const std::string recorder = folder.file("recorder");
    const std::string log = folder.file("log");
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log << ".part'\nmv '"
                            << log << ".part' '" << log << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::ofstream(folder.file("data/applications/installer.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Installer\nExec=" << recorder
        << " --install %f\nMimeType=application/vnd.debian.binary-package;\n";

    const QString package = QString::fromStdString(folder.file("quillbrook 6 $(x).deb"));
    EXPECT_EQ(openUpdatePackage(package), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(log); }));
    std::ifstream input(log);
    const std::string logged((std::istreambuf_iterator<char>(input)), {});
    EXPECT_EQ(logged, "--install\n" + package.toStdString() + "\n");
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

QWidget *shownChild(QWidget &window, const char *name)
{
    for (QWidget *widget : window.findChildren<QWidget *>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

TEST_F(UpdaterTest, ThePromptsOfferWhatChangedAndSpeakOnlyForUserChecks)
{
    const QByteArray package = "package";
    m_server.route("/quillbrook_6.deb", {200, package});
    m_server.route("/quillbrook/appcast.xml",
                   {200, appcast({{"6", m_server.base() + "/quillbrook_6.deb", package.size(), m_key.sign(package)}})});
    auto updater = makeUpdater(m_key.publicKey());
    QWidget window;
    window.show();
    UpdatePrompts prompts(*updater, &window);

    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return shownChild(window, "updateOffer") != nullptr; }));
    QWidget *offer = shownChild(window, "updateOffer");
    EXPECT_EQ(offer->findChild<QLabel *>("offerTitle")->text(), "Quillbrook 6 is available.");
    EXPECT_TRUE(offer->findChild<QTextBrowser *>("offerNotes")->toPlainText().contains("Better."));
    QPushButton *install = nullptr;
    for (QPushButton *button : offer->findChildren<QPushButton *>())
        if (button->text() == "Install")
            install = button;
    ASSERT_NE(install, nullptr);
    install->click();
    ASSERT_TRUE(waitUntil([&] { return m_opened.size() == 1; }));

    // An automatic check that fails says nothing; one the user asked for says why.
    m_server.route("/quillbrook/appcast.xml", {404, "gone"});
    ASSERT_TRUE(UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc().addDays(-2)));
    QSignalSpy failed(updater.get(), &Updater::checkFailed);
    ASSERT_TRUE(updater->checkIfDue());
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    testing::runEventLoop(100);
    EXPECT_EQ(shownChild(window, "updateMessage"), nullptr);
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return shownChild(window, "updateMessage") != nullptr; }));
    EXPECT_TRUE(static_cast<QMessageBox *>(shownChild(window, "updateMessage"))
                    ->text()
                    .startsWith("The update server could not be reached: "));
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

TEST_F(UpdaterTest, AnUpdaterThatGoesWhileItChecksTellsNobody)
{
    m_server.route("/quillbrook/appcast.xml", {200, appcast({}), {}, 1000});
    auto updates = std::make_unique<Updates>(makeUpdater(m_key.publicKey()), false);
    QSignalSpy changes(updates.get(), &Updates::canCheckChanged);
    updates->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return m_server.requests().size() == 1; }));
    updates.reset();
    EXPECT_EQ(changes.size(), 1); // only the start of the check
}

} // namespace
} // namespace quillbrook::app
