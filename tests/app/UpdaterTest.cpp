#include "EventLoop.h"
#include "FailingWrites.h"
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
#include "look/ToggleSwitch.h"
#include "updates/PackageIdentity.h"
#include "windows/ReleaseNotesView.h"
#include "windows/UpdatePrompts.h"
#include "windows/UpdatesSection.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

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

// A Debian package made by dpkg-deb itself, as the release build makes ours.
QByteArray debianPackage(const std::string &name, const std::string &version)
{
    const support::TemporaryFolder folder;
    std::filesystem::create_directories(folder.file("root/DEBIAN"));
    std::filesystem::create_directories(folder.file("root/usr/lib/quillbrook"));
    std::ofstream(folder.file("root/usr/lib/quillbrook/README")) << "a file\n";
    std::ofstream(folder.file("root/DEBIAN/control"))
        << "Package: " << name << "\nVersion: " << version
        << "\nArchitecture: all\nMaintainer: Tests <tests@example.org>\nDescription: a test package\n";
    const std::string command = "dpkg-deb --root-owner-group -Zxz --build '" + folder.file("root") + "' '"
        + folder.file("p.deb") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    QFile file(QString::fromStdString(folder.file("p.deb")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

TEST(Appcast, OnlyAnRssFeedIsAFeedAndHugePackagesAreSkipped)
{
    EXPECT_FALSE(parseAppcast("<html><head><title>Sign in</title></head><body><p>Wi-Fi</p></body></html>"));
    EXPECT_FALSE(parseAppcast("<rss version=\"2.0\"/>"));
    EXPECT_FALSE(parseAppcast("<feed xmlns=\"http://www.w3.org/2005/Atom\"><item/></feed>"));
    ASSERT_TRUE(parseAppcast("<rss><channel/></rss>"));
    EXPECT_TRUE(parseAppcast("<rss><channel/></rss>")->isEmpty());

    const QByteArray signature(64, 'x');
    const auto items = parseAppcast(appcast({{"7", "https://example.org/q7.deb", maximumPackageLength, signature},
                                             {"8", "https://example.org/q8.deb", maximumPackageLength + 1, signature}}));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->front().version, "7");
}

TEST(PackageIdentity, ReadsNameAndVersionFromTheControlFile)
{
    const support::TemporaryFolder folder;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(QString::fromStdString(folder.file(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray package = debianPackage("quillbrook", "1.0.42");
    ASSERT_FALSE(package.isEmpty()) << "dpkg-deb could not build a package";
    EXPECT_EQ(readPackageIdentity(write("good.deb", package)), (PackageIdentity{"quillbrook", "1.0.42"}));
    EXPECT_EQ(readPackageIdentity(write("text.deb", "!<arch>\ndebian-binary package bytes")), std::nullopt);
    EXPECT_EQ(readPackageIdentity(write("cut.deb", package.left(package.size() / 2))), std::nullopt);
    EXPECT_EQ(readPackageIdentity(write("empty.deb", {})), std::nullopt);
    EXPECT_EQ(readPackageIdentity(QString::fromStdString(folder.file("missing.deb"))), std::nullopt);
}

TEST(ReleaseNotes, LoadNothingTheHtmlNames)
{
    const support::TemporaryFolder folder;
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = QString::fromStdString(folder.file("picture.png"));
    ASSERT_TRUE(picture.save(png));
    std::ofstream(folder.file("style.css")) << "p { color: red; }";

    // Whoever opens the FIFO for reading is noticed, and let go, by a writer that opens it too.
    std::atomic<bool> done{false};
    std::atomic<bool> fifoRead{false};
    std::thread watcher([&] {
        while (!done) {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                fifoRead = true;
                close(writer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ReleaseNotesView notes;
    notes.resize(400, 300);
    notes.setHtml("<html><head><link rel=\"stylesheet\" href=\"file://" + QString::fromStdString(folder.file("style.css"))
                  + "\"></head><body><p>Better.</p><img src=\"file://" + png + "\"><img src=\"" + png
                  + "\"><img src=\"" + QString::fromStdString(fifo) + "\"><img src=\"file://"
                  + QString::fromStdString(fifo) + "\"></body></html>");
    notes.show();
    const QImage shown = notes.grab().toImage();
    testing::runEventLoop(50);
    done = true;
    watcher.join();
    EXPECT_FALSE(fifoRead);
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            red += shown.pixelColor(x, y) == QColor(Qt::red) ? 1 : 0;
    EXPECT_EQ(red, 0) << "a local picture was shown";
    EXPECT_TRUE(notes.toPlainText().contains("Better."));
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
    ASSERT_EQ(UpdatePreferences::setFlag("updates_betas", true), std::nullopt);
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
               "Updates are only loaded over HTTPS, not from http://updates.example/"},
          Case{"captive portal", {200, "<html><body><p>Sign in to the Wi-Fi</p></body></html>"},
               "The update server sent a feed that cannot be read."},
          Case{"endless", {200, appcast({}) + QByteArray(3 * 1024 * 1024, ' ')},
               "The update server sent a feed that cannot be read."}}) {
        m_server.route("/quillbrook/appcast.xml", c.response);
        auto updater = makeUpdater(m_key.publicKey());
        QSignalSpy failed(updater.get(), &Updater::checkFailed);
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return failed.size() > 0; })) << c.name;
        EXPECT_TRUE(failed.front().front().toString().startsWith(c.reasonStart))
            << c.name << ": " << failed.front().front().toString().toStdString();
    }
}

// A release announcing more than 512 MiB is not offered, whatever its version.
TEST_F(UpdaterTest, AnOversizePackageIsNotOffered)
{
    m_server.route("/quillbrook/appcast.xml",
                   {200, appcast({{"9", m_server.base() + "/p.deb", maximumPackageLength + 1, QByteArray(64, 's')}})});
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy found(updater.get(), &Updater::updateFound);
    QSignalSpy current(updater.get(), &Updater::upToDate);
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return found.size() + current.size() > 0; }));
    EXPECT_EQ(current.size(), 1);
    EXPECT_TRUE(found.isEmpty());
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
    const QByteArray package = debianPackage("quillbrook", "6");
    ASSERT_FALSE(package.isEmpty());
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

// A genuinely signed package is installed only as the release it was offered as: an older one
// relabelled as newer in the feed, or another package, is deleted.
TEST_F(UpdaterTest, InstallsOnlyThePackageAndVersionThatWereOffered)
{
    struct Case {
        const char *name;
        std::string packageName, packageVersion;
        QString version, shortVersion;
        bool opened;
    };
    for (const Case &c : {
             Case{"same version", "quillbrook", "6", "6", "6", true},
             Case{"version and build", "quillbrook", "1.2.6", "6", "1.2.6", true},
             Case{"relabelled", "quillbrook", "1.2.4", "999", "999", false},
             Case{"relabelled build", "quillbrook", "1.2.4", "999", "1.2.4", false},
             Case{"another build", "quillbrook", "1.2.6", "7", "1.2.6", false},
             Case{"another package", "quillbrook-tools", "6", "6", "6", false},
             Case{"not a package", "", "", "6", "6", false},
         }) {
        m_opened.clear();
        const QByteArray package =
            c.packageName.empty() ? QByteArray("!<arch>\nnot a package") : debianPackage(c.packageName, c.packageVersion);
        ASSERT_FALSE(package.isEmpty()) << c.name;
        m_server.route("/p.deb", {200, package});
        auto updater = makeUpdater(m_key.publicKey());
        QSignalSpy opened(updater.get(), &Updater::packageOpened);
        QSignalSpy failed(updater.get(), &Updater::installFailed);
        updater->install({c.version, c.shortVersion, {}, QUrl(m_server.base() + "/p.deb"), package.size(),
                          m_key.sign(package)});
        ASSERT_TRUE(waitUntil([&] { return opened.size() + failed.size() == 1; })) << c.name;
        if (c.opened) {
            EXPECT_EQ(m_opened.size(), 1) << c.name;
        } else {
            EXPECT_TRUE(m_opened.isEmpty()) << c.name;
            ASSERT_EQ(failed.size(), 1) << c.name;
            EXPECT_EQ(failed.front().front().toString(),
                      "The downloaded update is not Quillbrook " + c.shortVersion + " as offered, so it was deleted.")
                << c.name;
            EXPECT_TRUE(downloads().isEmpty()) << c.name;
        }
        for (const QString &name : downloads())
            QFile::remove(QString::fromStdString(m_folder.file("downloads/")) + name);
    }
}

// Without the developer's key every package would be refused after its download: nothing is
// looked up, and the user learns where updates come from instead.
TEST_F(UpdaterTest, ABuildWithoutAKeyNeverOffersAnUpdate)
{
    const QByteArray package = debianPackage("quillbrook", "6");
    m_server.route("/quillbrook/appcast.xml",
                   {200, appcast({{"6", m_server.base() + "/p.deb", package.size(), m_key.sign(package)}})});
    auto updater = makeUpdater({});
    EXPECT_FALSE(updater->canInstall());
    QSignalSpy found(updater.get(), &Updater::updateFound);
    QSignalSpy failed(updater.get(), &Updater::checkFailed);
    EXPECT_FALSE(updater->checkIfDue());
    EXPECT_TRUE(failed.isEmpty());
    updater->checkForUpdates();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().front().toString(), "This build of Quillbrook cannot install updates. Update it where "
                                                 "you installed it from, with its package manager.");
    EXPECT_TRUE(failed.front().back().toBool());
    testing::runEventLoop(50);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());

    Updates updates(std::move(updater), false);
    EXPECT_FALSE(updates.installsUpdates());
    UpdatesSection section(updates);
    EXPECT_FALSE(section.automaticSwitch()->isEnabled());
    EXPECT_FALSE(section.betasSwitch()->isEnabled());
    // A check could only fail: the package manager's text says where updates come from.
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
    bool saysWhere = false;
    for (const QLabel *label : section.findChildren<QLabel *>())
        saysWhere |= label->text() == "This build of Quillbrook gets its updates from where you installed it, "
                                      "through its package manager.";
    EXPECT_TRUE(saysWhere);
}

TEST_F(UpdaterTest, AFailedWriteShowsTheStoredChoiceAndWhy)
{
    Updates updates(makeUpdater(m_key.publicKey()), false);
    UpdatesSection section(updates);
    section.show();
    QLabel *error = section.findChild<QLabel *>("updatesSettingError");
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isVisible());
    for (ToggleSwitch *toggle : {section.automaticSwitch(), section.betasSwitch()}) {
        const bool before = toggle->isChecked();
        {
            testing::FailingWrites failing;
            QTest::mouseClick(toggle, Qt::LeftButton);
        }
        EXPECT_EQ(toggle->isChecked(), before) << toggle->objectName().toStdString();
        EXPECT_TRUE(error->isVisible());
        EXPECT_TRUE(error->text().startsWith("The setting could not be saved: ")) << error->text().toStdString();
    }
    EXPECT_TRUE(updates.checksAutomatically());
    EXPECT_FALSE(updates.includesBetas());
    QTest::mouseClick(section.betasSwitch(), Qt::LeftButton);
    EXPECT_TRUE(updates.includesBetas());
    EXPECT_TRUE(UpdatePreferences::flag("updates_betas", false));
    EXPECT_FALSE(error->isVisible());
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

// The first run adds its beta choice and changes nothing else the user wrote; a build without an
// update key never updates itself and writes nothing at all.
TEST_F(UpdaterTest, TheFirstRunsBetaChoiceChangesNothingElseInTheFile)
{
    {
        Updates updates(makeUpdater(QByteArray()), true);
        EXPECT_FALSE(UpdatePreferences::hasValue("updates_betas"));
        EXPECT_FALSE(std::filesystem::exists(m_folder.file("config")));
    }
    std::filesystem::create_directories(m_folder.file("config"));
    const std::string file = m_folder.file("config") + "/io.corvantis.quillbrook.json";
    const std::string written = "{\n    \"sql_queries\": true,\n    \"all_accounts\": true,\n"
                                "    \"mine\": 123456789012345678901234567890123456789\n}\n";
    std::ofstream(file, std::ios::binary) << written;
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    const auto contents = [&] {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };

    { Updates keyless(makeUpdater(QByteArray()), true); }
    EXPECT_EQ(contents(), written);

    Updates updates(makeUpdater(m_key.publicKey()), true);
    EXPECT_EQ(contents(), "{\n    \"sql_queries\": true,\n    \"all_accounts\": true,\n"
                          "    \"mine\": 123456789012345678901234567890123456789,\n    \"updates_betas\": true\n}\n");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0644));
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
    const QByteArray package = debianPackage("quillbrook", "6");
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
