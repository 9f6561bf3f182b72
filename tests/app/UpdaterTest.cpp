/*
 * Tests the update path from feed to installed package: parsing the feed, comparing versions,
 * verifying Ed25519 signatures, reading a package's name and version, downloading into a private
 * folder and handing the file to an opener, plus the settings and prompts built on an Updater.
 * Most tests serve feeds and packages from a LoopbackHttpServer, sign them with a TestSigningKey
 * and watch the Updater's signals with QSignalSpy while waitUntil runs the event loop. The
 * UpdaterTest fixture points the configuration folder into a temporary folder and builds each
 * Updater through makeUpdater, which records packages instead of opening them. The last tests add
 * a raw socket server, a Qt message collector and /proc memory readings to bound what feeds and
 * downloads can cost.
 */
#include "EventLoop.h"
#include "FailingWrites.h"
#include "LoopbackHttpServer.h"
#include "TestSigningKey.h"

#include "support/Sanitizer.h"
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

#include <archive.h>
#include <archive_entry.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillbrook::app {
namespace {

using testing::LoopbackHttpServer;
using testing::waitUntil;
using testing::TestSigningKey;

// One feed entry as appcast writes it; an empty signature, a zero length or an empty version makes
// the entry incomplete.
struct FeedItem {
    QString version;
    QString url;
    qint64 length;
    QByteArray signature;
};

// Each item gets the version as both build and short version and a fixed HTML description whose
// text Better. later tests look for; the signature goes in as base64 and the length as given.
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
    // The package is built in a folder that goes when this returns, so the file is read into
    // memory first; an empty result means dpkg-deb failed, and callers assert on that.
    const support::TemporaryFolder folder;
    std::filesystem::create_directories(folder.file("root/DEBIAN"));
    std::filesystem::create_directories(folder.file("root/usr/lib/quillbrook"));
    std::ofstream(folder.file("root/usr/lib/quillbrook/README")) << "a file\n";
    std::ofstream(folder.file("root/DEBIAN/control"))
        << "Package: " << name << "\nVersion: " << version
        << "\nArchitecture: all\nMaintainer: Tests <tests@example.org>\nDescription: a test package\n";
    // --root-owner-group makes every file owned by root, -Zxz compresses with xz, and all output
    // is discarded; the paths are single-quoted for the shell.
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
    // Parts compare as numbers, so 1.10 is newer than 1.9 and 9 is older than 10; 2 and 2.0 are
    // equal while 2.0.1 is newer than 2; and 1.x is expected to equal 1.0.
    for (const Case &c : {Case{"1.10", "1.9", 1}, Case{"2", "2.0", 0}, Case{"2.0.1", "2", 1}, Case{"9", "10", -1},
                          Case{"41", "41", 0}, Case{"1.x", "1.0", 0}})
        EXPECT_EQ(compareVersions(c.left, c.right), c.order) << c.left << " vs " << c.right;
}

TEST(Appcast, SkipsIncompleteItemsAndRejectsMalformedXml)
{
    const QByteArray signature(64, 'x');
    // Only the first item is complete; the others lack a signature, a length or a version and are
    // expected to be dropped without failing the whole feed.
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
    // An item that is never closed makes the document malformed, and the whole feed is rejected.
    EXPECT_FALSE(parseAppcast("<rss><channel><item></channel>"));
}

TEST(Appcast, OnlyAnRssFeedIsAFeedAndHugePackagesAreSkipped)
{
    // A sign-in page, an rss element without a channel and an Atom feed are all refused, while an
    // rss with an empty channel is a valid feed with no items.
    EXPECT_FALSE(parseAppcast("<html><head><title>Sign in</title></head><body><p>Wi-Fi</p></body></html>"));
    EXPECT_FALSE(parseAppcast("<rss version=\"2.0\"/>"));
    EXPECT_FALSE(parseAppcast("<feed xmlns=\"http://www.w3.org/2005/Atom\"><item/></feed>"));
    ASSERT_TRUE(parseAppcast("<rss><channel/></rss>"));
    EXPECT_TRUE(parseAppcast("<rss><channel/></rss>")->isEmpty());

    const QByteArray signature(64, 'x');
    // A length of exactly maximumPackageLength is kept; one byte more drops the item.
    const auto items = parseAppcast(appcast({{"7", "https://example.org/q7.deb", maximumPackageLength, signature},
                                             {"8", "https://example.org/q8.deb", maximumPackageLength + 1, signature}}));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->front().version, "7");
}

TEST(PackageIdentity, ReadsNameAndVersionFromTheControlFile)
{
    const support::TemporaryFolder folder;
    // Returns the file's name, so each write can be handed straight to readPackageIdentity.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(QString::fromStdString(folder.file(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray package = debianPackage("quillbrook", "1.0.42");
    ASSERT_FALSE(package.isEmpty()) << "dpkg-deb could not build a package";
    EXPECT_EQ(readPackageIdentity(write("good.deb", package)), (PackageIdentity{"quillbrook", "1.0.42"}));
    // Text behind an ar header, the first half of a real package, an empty file and a missing file
    // all give no identity.
    EXPECT_EQ(readPackageIdentity(write("text.deb", "!<arch>\ndebian-binary package bytes")), std::nullopt);
    EXPECT_EQ(readPackageIdentity(write("cut.deb", package.left(package.size() / 2))), std::nullopt);
    EXPECT_EQ(readPackageIdentity(write("empty.deb", {})), std::nullopt);
    EXPECT_EQ(readPackageIdentity(QString::fromStdString(folder.file("missing.deb"))), std::nullopt);
}

TEST(ReleaseNotes, LoadNothingTheHtmlNames)
{
    const support::TemporaryFolder folder;
    // A FIFO, a red picture and a stylesheet that turns text red, all on disk and all named by the
    // HTML below through both file URLs and bare paths.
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
    // Opening a FIFO write-only without blocking succeeds only while a reader holds it open, so
    // fifoRead is set only if the view opened the FIFO to read it.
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
    // The grab paints the view at once; the short event loop then gives any late load time to
    // reach the FIFO before the watcher stops.
    const QImage shown = notes.grab().toImage();
    testing::runEventLoop(50);
    done = true;
    watcher.join();
    EXPECT_FALSE(fifoRead);
    // Any red pixel means a local picture or the stylesheet was loaded.
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            red += shown.pixelColor(x, y) == QColor(Qt::red) ? 1 : 0;
    EXPECT_EQ(red, 0) << "a local picture was shown";
    // The HTML's own text still shows.
    EXPECT_TRUE(notes.toPlainText().contains("Better."));
}

TEST(PackageSignature, VerifiesOnlyTheSignedBytesUnderTheRightKey)
{
    const TestSigningKey key, other;
    const QByteArray package = "a package";
    EXPECT_TRUE(verifyPackageSignature(package, key.sign(package), key.publicKey()));
    // One changed byte of data, a signature by another key, a signature one byte short and an
    // empty public key each fail.
    EXPECT_FALSE(verifyPackageSignature("a packagf", key.sign(package), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature(package, other.sign(package), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature(package, key.sign(package).left(63), key.publicKey()));
    EXPECT_FALSE(verifyPackageSignature(package, key.sign(package), {}));
}

class UpdaterTest : public ::testing::Test {
protected:
    // m_folder is declared before m_config and so exists when its path is used here;
    // XDG_CONFIG_HOME points into it, so stored preferences land in the test's folder.
    UpdaterTest()
        : m_config("XDG_CONFIG_HOME", m_folder.file("config"))
    {
        std::filesystem::create_directory(m_folder.file("downloads"));
        // The downloads folder is open to its owner only (0700).
        std::filesystem::permissions(m_folder.file("downloads"), std::filesystem::perms::owner_all);
        platform::Preferences::setArguments({});
    }

    // Every updater here believes it runs build 5, downloads into the test folder and records each
    // package it would open in m_opened instead of opening it.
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
        // Hidden files are listed too, so a leftover dot-named partial download would also show
        // up.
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
    // Only a version above the build is offered, and the highest one: 4, 7 and 6 offer 7, while
    // 1.10 is newer than build 1.9.
    for (const Case &c : {Case{"5", {"6"}, "6"}, Case{"5", {"5"}, ""}, Case{"5", {"4"}, ""},
                          Case{"5", {"4", "7", "6"}, "7"}, Case{"1.9", {"1.10"}, "1.10"}}) {
        QList<FeedItem> items;
        for (const QString &version : c.versions)
            items.append({version, m_server.base() + "/p.deb", 10, QByteArray(64, 's')});
        // Each case replaces the feed and builds a new updater to read it.
        m_server.route("/quillbrook/appcast.xml", {200, appcast(items)});
        auto updater = makeUpdater(m_key.publicKey());
        updater->setCurrentBuild(c.build);
        QSignalSpy found(updater.get(), &Updater::updateFound);
        QSignalSpy current(updater.get(), &Updater::upToDate);
        updater->checkForUpdates();
        // A check ends in either updateFound or upToDate.
        ASSERT_TRUE(waitUntil([&] { return found.size() + current.size() > 0; }));
        if (c.offered.isEmpty()) {
            EXPECT_EQ(current.size(), 1) << c.build.toStdString();
            EXPECT_EQ(found.size(), 0);
        } else {
            ASSERT_EQ(found.size(), 1) << c.build.toStdString();
            // The first argument of updateFound is the offered AppcastItem.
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
    // canCheckChanged fires once when a check starts and once when it ends, so two signals mean
    // one finished check and four mean two.
    ASSERT_TRUE(waitUntil([&] { return done.size() == 2; }));
    // The flag is stored while the updater lives, and its next check fetches the beta feed.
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
        // Reasons are matched by their start, since a 404's reason goes on with details; a 302 to
        // plain http on another host is refused, and a valid feed followed by 3 MiB of spaces
        // counts as unreadable.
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
    // A redirect to another path on the loopback server is followed, unlike the redirect to plain
    // http on another host in ReportsFeedsThatFail.
    m_server.route("/quillbrook/appcast.xml", {301, {}, (m_server.base() + "/moved.xml").toUtf8()});
    m_server.route("/moved.xml", {200, appcast({{"6", m_server.base() + "/p.deb", 3, QByteArray(64, 's')}})});
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy found(updater.get(), &Updater::updateFound);
    updater->checkForUpdates();
    EXPECT_TRUE(waitUntil([&] { return found.size() > 0; }));
}

TEST_F(UpdaterTest, ChecksStayDisabledWhileASlowServerAnswers)
{
    // The feed is answered after 1500 ms, long enough for the calls below to happen while the
    // check still runs.
    m_server.route("/quillbrook/appcast.xml", {200, appcast({}), {}, 1500});
    auto updater = makeUpdater(m_key.publicKey());
    Updates updates(std::move(updater), false);
    QSignalSpy changes(&updates, &Updates::canCheckChanged);
    EXPECT_TRUE(updates.canCheck());
    updates.checkForUpdates();
    EXPECT_FALSE(updates.canCheck());
    updates.checkForUpdates(); // ignored while one runs
    ASSERT_TRUE(waitUntil([&] { return updates.canCheck(); }));
    // The call made while a check ran sent no second request.
    EXPECT_EQ(m_server.requests().size(), 1);
    ASSERT_EQ(changes.size(), 2);
    // The first change turned checking off and the second turned it back on.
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
    // The announced length is one byte more than the package in shorter and one byte less in
    // longer; either mismatch is refused like a wrong signature, a 404, a redirect to plain http
    // or a plain http URL off the loopback host.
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
        // Each case starts with an empty record of opened packages.
        m_opened.clear();
        m_server.route("/quillbrook_6.deb", c.response);
        auto updater = makeUpdater(m_key.publicKey());
        QSignalSpy opened(updater.get(), &Updater::packageOpened);
        QSignalSpy failed(updater.get(), &Updater::installFailed);
        updater->install({"6", "6", {}, QUrl(c.url), c.length, c.signature});
        ASSERT_TRUE(waitUntil([&] { return opened.size() + failed.size() == 1; })) << c.name;
        if (c.opened) {
            // A good download keeps the URL's file name and is the only file in the downloads
            // folder.
            const QString path = QString::fromStdString(m_folder.file("downloads/quillbrook_6.deb"));
            EXPECT_EQ(m_opened, QStringList{path}) << c.name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), package);
            EXPECT_EQ(downloads(), QStringList{"quillbrook_6.deb"});
        } else {
            EXPECT_TRUE(m_opened.isEmpty()) << c.name;
            EXPECT_EQ(failed.size(), 1) << c.name;
            // A refused download leaves nothing behind, not even a partial file.
            EXPECT_TRUE(downloads().isEmpty()) << c.name << ": " << downloads().join(",").toStdString();
        }
        // After either outcome a new check can start.
        EXPECT_TRUE(updater->canCheck());
        // Empties the folder so the next case starts clean.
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
    // The package's Version has to agree with both the offered short version and the offered
    // build: 1.2.6 passes with build 6 but not with build 7, and 1.2.4 fails with build 999 even
    // when the short version matches.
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
        // With no package name the bytes start like an ar archive but hold no package.
        const QByteArray package =
            c.packageName.empty() ? QByteArray("!<arch>\nnot a package") : debianPackage(c.packageName, c.packageVersion);
        ASSERT_FALSE(package.isEmpty()) << c.name;
        m_server.route("/p.deb", {200, package});
        auto updater = makeUpdater(m_key.publicKey());
        QSignalSpy opened(updater.get(), &Updater::packageOpened);
        QSignalSpy failed(updater.get(), &Updater::installFailed);
        // The signature is genuine in every case, so only the package's own name and version can
        // cause a refusal.
        updater->install({c.version, c.shortVersion, {}, QUrl(m_server.base() + "/p.deb"), package.size(),
                          m_key.sign(package)});
        ASSERT_TRUE(waitUntil([&] { return opened.size() + failed.size() == 1; })) << c.name;
        if (c.opened) {
            EXPECT_EQ(m_opened.size(), 1) << c.name;
        } else {
            EXPECT_TRUE(m_opened.isEmpty()) << c.name;
            ASSERT_EQ(failed.size(), 1) << c.name;
            // The message names the short version that was offered, not the one inside the
            // package.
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
    // The feed offers a genuinely signed newer package, yet an updater built with an empty key
    // must neither fetch the feed nor offer it.
    m_server.route("/quillbrook/appcast.xml",
                   {200, appcast({{"6", m_server.base() + "/p.deb", package.size(), m_key.sign(package)}})});
    auto updater = makeUpdater({});
    EXPECT_FALSE(updater->canInstall());
    QSignalSpy found(updater.get(), &Updater::updateFound);
    QSignalSpy failed(updater.get(), &Updater::checkFailed);
    // Never due, and the skipped automatic check reports nothing.
    EXPECT_FALSE(updater->checkIfDue());
    EXPECT_TRUE(failed.isEmpty());
    updater->checkForUpdates();
    // A check the user asks for fails at once, without the event loop running.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().front().toString(), "This build of Quillbrook cannot install updates. Update it where "
                                                 "you installed it from, with its package manager.");
    // The last argument marks the failed check as one the user asked for.
    EXPECT_TRUE(failed.front().back().toBool());
    // Runs the event loop, so a stray request or offer would have arrived before the checks below.
    testing::runEventLoop(50);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());

    // The Updates and its settings section carry the same refusal: both switches and the check
    // button are disabled.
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
    // The label that explains a failed write; it is hidden until a write fails.
    QLabel *error = section.findChild<QLabel *>("updatesSettingError");
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isVisible());
    // While FailingWrites lives, a click on either switch must leave it as it was and show why;
    // the guard ends before the next switch is tried.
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
    // Neither failed click changed the settings: automatic checks stay on and betas stay off, as
    // this Updates was built with false.
    EXPECT_TRUE(updates.checksAutomatically());
    EXPECT_FALSE(updates.includesBetas());
    // Once writes work again the same click stores the flag and hides the error.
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
    // downloads becomes a link to another folder in place of the fixture's private folder.
    std::filesystem::create_directory(m_folder.file("elsewhere"));
    std::filesystem::create_directory_symlink(m_folder.file("elsewhere"), m_folder.file("downloads"));
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy failed(updater.get(), &Updater::installFailed);
    updater->install({"6", "6", {}, QUrl(m_server.base() + "/quillbrook_6.deb"), package.size(), m_key.sign(package)});
    // The failure comes at once, before any request reaches the server.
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

    // A check 23 hours ago is not yet due.
    ASSERT_TRUE(UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc().addSecs(-23 * 3600)));
    EXPECT_FALSE(updater->checkIfDue());
    // 25 hours ago would be due, but automatic checks are off.
    ASSERT_TRUE(UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc().addSecs(-25 * 3600)));
    updater->setAutomaticallyChecks(false);
    EXPECT_FALSE(updater->checkIfDue());
    EXPECT_TRUE(m_server.requests().isEmpty());

    updater->setAutomaticallyChecks(true);
    // With automatic checks on the same last check is due and one request goes out.
    EXPECT_TRUE(updater->checkIfDue());
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_FALSE(updater->checkIfDue()); // the check just made counts
}

TEST_F(UpdaterTest, FirstRunTakesTheBuildsBetaChoiceAndAStoredChoiceWins)
{
    // Only the exact text YES turns betas on by default; lower case and empty text leave them off.
    EXPECT_TRUE(Updates::betasByDefault("YES"));
    EXPECT_FALSE(Updates::betasByDefault("yes"));
    EXPECT_FALSE(Updates::betasByDefault(""));

    {
        // A first run with betas on by default stores the choice and uses the beta feed at once;
        // turning betas off stores false and switches back to the main feed.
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
    // The stored choices of the first Updates decide, whatever the build's default.
    Updates again(makeUpdater(m_key.publicKey()), true);
    EXPECT_FALSE(again.includesBetas()); // the stored false wins over the build's YES
    EXPECT_FALSE(again.checksAutomatically());
}

// The first run adds its beta choice and changes nothing else the user wrote; a build without an
// update key never updates itself and writes nothing at all.
TEST_F(UpdaterTest, TheFirstRunsBetaChoiceChangesNothingElseInTheFile)
{
    {
        // A keyless build stores no beta choice and does not even create the configuration folder.
        Updates updates(makeUpdater(QByteArray()), true);
        EXPECT_FALSE(UpdatePreferences::hasValue("updates_betas"));
        EXPECT_FALSE(std::filesystem::exists(m_folder.file("config")));
    }
    std::filesystem::create_directories(m_folder.file("config"));
    const std::string file = m_folder.file("config") + "/io.corvantis.quillbrook.json";
    // mine holds a 39-digit integer, larger than any 64-bit integer, so the expected text below
    // checks that it comes back digit for digit.
    const std::string written = "{\n    \"sql_queries\": true,\n    \"all_accounts\": true,\n"
                                "    \"mine\": 123456789012345678901234567890123456789\n}\n";
    std::ofstream(file, std::ios::binary) << written;
    // Non-default permissions, checked again after the write.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    const auto contents = [&] {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };

    { Updates keyless(makeUpdater(QByteArray()), true); }
    // The keyless Updates left the file byte for byte as written.
    EXPECT_EQ(contents(), written);

    Updates updates(makeUpdater(m_key.publicKey()), true);
    // The keyed first run appends updates_betas after the last entry in the file's own four-space
    // indent and changes nothing before it.
    EXPECT_EQ(contents(), "{\n    \"sql_queries\": true,\n    \"all_accounts\": true,\n"
                          "    \"mine\": 123456789012345678901234567890123456789,\n    \"updates_betas\": true\n}\n");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0644));
}

TEST_F(UpdaterTest, DemoModeRunsNothingAndWritesNothing)
{
    // Without an updater every query answers its default, checks and setters do nothing, and
    // nothing is stored.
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
    // The user's XDG data and config folders point into the test folder, and the system-wide lists
    // at a folder that does not exist, so the desktop entry below is the only handler for Debian
    // packages.
    const support::ScopedEnvironment data("XDG_DATA_HOME", folder.file("data"));
    const support::ScopedEnvironment config("XDG_CONFIG_HOME", folder.file("config"));
    const support::ScopedEnvironment dataDirs("XDG_DATA_DIRS", folder.file("none"));
    const support::ScopedEnvironment configDirs("XDG_CONFIG_DIRS", folder.file("none"));
    std::filesystem::create_directories(folder.file("data/applications"));
    const std::string recorder = folder.file("recorder");
    const std::string log = folder.file("log");
    // The recorder writes each argument on its own line to a .part file and then renames it, so
    // the log appears only once complete and waitUntil never sees half of it.
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log << ".part'\nmv '"
                            << log << ".part' '" << log << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    // %f in Exec is replaced by the package path as one argument.
    std::ofstream(folder.file("data/applications/installer.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Installer\nExec=" << recorder
        << " --install %f\nMimeType=application/vnd.debian.binary-package;\n";

    // The name holds a space and $(x), so the expected log fails if the path is split or run
    // through a shell.
    const QString package = QString::fromStdString(folder.file("quillbrook 6 $(x).deb"));
    EXPECT_EQ(openUpdatePackage(package), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(log); }));
    std::ifstream input(log);
    const std::string logged((std::istreambuf_iterator<char>(input)), {});
    // The handler got --install from its Exec line and then the whole path.
    EXPECT_EQ(logged, "--install\n" + package.toStdString() + "\n");
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

// Returns the first visible descendant with that object name, so hidden prompts left from earlier
// are skipped; nullptr when none shows.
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
    // The prompts listen to this updater and show their dialogs inside window.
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
    // Install downloads, verifies and hands the package to the recording opener.
    install->click();
    ASSERT_TRUE(waitUntil([&] { return m_opened.size() == 1; }));

    // An automatic check that fails says nothing; one the user asked for says why.
    m_server.route("/quillbrook/appcast.xml", {404, "gone"});
    // A last check two days ago makes the automatic check due.
    ASSERT_TRUE(UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc().addDays(-2)));
    QSignalSpy failed(updater.get(), &Updater::checkFailed);
    ASSERT_TRUE(updater->checkIfDue());
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    // Gives a message box time to appear if one would.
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
    // The feed answers after a second, so the Updates is destroyed while its request is still
    // open.
    m_server.route("/quillbrook/appcast.xml", {200, appcast({}), {}, 1000});
    auto updates = std::make_unique<Updates>(makeUpdater(m_key.publicKey()), false);
    QSignalSpy changes(updates.get(), &Updates::canCheckChanged);
    updates->checkForUpdates();
    // The request has reached the server, so the check is running.
    ASSERT_TRUE(waitUntil([&] { return m_server.requests().size() == 1; }));
    updates.reset();
    EXPECT_EQ(changes.size(), 1); // only the start of the check
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

// The peak resident memory (VmHWM) of this process, in bytes; resetPeakMemory() sets it to what
// the process holds now.
qint64 peakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is given in kB, so a value of 1024 reads as 1048576 bytes; -1 when the line is
        // missing.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 to clear_refs resets the peak resident size to the current one; the
    // stream's state after close tells whether the write took.
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

// An HTTP server on 127.0.0.1 that answers one request with zeros and no length, as fast as the
// client takes them, until the client goes or `limit` bytes went out. It runs on a thread of its
// own, so it goes on sending while the program under test is busy.
class EndlessServer {
public:
    // Binds to port 0 on the loopback address, so the kernel picks a free port, read back through
    // getsockname.
    explicit EndlessServer(qint64 limit) : m_limit(limit)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || listen(m_listener, 1) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("endless server: cannot listen");
        m_port = ntohs(address.sin_port);
        // The thread starts only once the port is known, so base() is valid as soon as the
        // constructor returns.
        m_thread = std::thread([this] { serve(); });
    }
    ~EndlessServer()
    {
        // waitFor polls in 50 ms slices and gives up once m_stop is set, so join does not hang on
        // a poll.
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    qint64 sent() const { return m_sent; }

private:
    // Waits for events on fd in 50 ms slices; false once m_stop is set.
    bool waitFor(int fd, short events)
    {
        pollfd entry{fd, events, 0};
        while (!m_stop) {
            if (poll(&entry, 1, 50) > 0)
                return true;
        }
        return false;
    }

    // Serves one connection: reads until the end of the request head, sends a head without
    // Content-Length and then zeros until the limit, a failed send or stop, and closes.
    void serve()
    {
        if (!waitFor(m_listener, POLLIN))
            return;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && waitFor(connection, POLLIN)) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // Without Content-Length and with Connection: close the body ends only when the connection
        // does, so the client cannot learn the size in advance.
        std::string head = "HTTP/1.1 200 Endless\r\nConnection: close\r\n\r\n";
        send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string zeros(64 * 1024, '\0');
        // Sends 64 KiB at a time; with a 1 GiB limit that is at most 16384 sends.
        while (m_sent < m_limit && waitFor(connection, POLLOUT)) {
            const ssize_t put = send(connection, zeros.data(), zeros.size(), MSG_NOSIGNAL);
            if (put <= 0)
                break;
            m_sent += put;
        }
        close(connection);
    }

    qint64 m_limit;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    // Atomic because the test thread reads it through sent() while serve adds to it.
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// Collects Qt's warnings while it lives.
class QtWarnings {
public:
    // A message handler is a plain function pointer, so messages go to a static list; building a
    // collector empties that list and installs the handler, and the previous handler is put back
    // when the collector goes.
    QtWarnings() { s_messages.clear(); m_previous = qInstallMessageHandler(&QtWarnings::collect); }
    ~QtWarnings() { qInstallMessageHandler(m_previous); }
    const QStringList &messages() const { return s_messages; }

private:
    static void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Warnings, criticals and fatal messages are kept; debug and info messages are not.
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_messages.append(message);
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// A Debian package whose control archive (tar, bzip2) holds `junkEntries` files of `junkSize`
// zero bytes before its control file: a few kilobytes that unpack to all of that.
QByteArray packageWithJunkBeforeItsControl(int junkEntries, la_int64_t junkSize)
{
    // The compressed control archive is written into a fixed 8 MiB buffer; zeros compress so well
    // under bzip2 that the test finds even 64 MiB of them under 1 MiB.
    std::vector<char> tar(8 * 1024 * 1024);
    size_t used = 0;
    struct archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_bzip2(writer);
    archive_write_open_memory(writer, tar.data(), tar.size(), &used);
    // An entry with content gets that content; one without gets size zero bytes, written 1 MiB at
    // a time with the last piece cut to what is left.
    const auto add = [writer](const char *name, la_int64_t size, const QByteArray &content) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name);
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, size);
        archive_write_header(writer, entry);
        if (!content.isEmpty()) {
            archive_write_data(writer, content.constData(), static_cast<size_t>(content.size()));
        } else {
            const std::string zeros(1024 * 1024, '\0');
            for (la_int64_t left = size; left > 0; left -= static_cast<la_int64_t>(zeros.size()))
                archive_write_data(writer, zeros.data(), static_cast<size_t>(std::min<la_int64_t>(left, zeros.size())));
        }
        archive_entry_free(entry);
    };
    // The junk comes first and the control file last, so a reader has to unpack all the junk to
    // reach it.
    for (int i = 0; i < junkEntries; ++i)
        add(("./junk-" + std::to_string(i)).c_str(), junkSize, {});
    const QByteArray control = "Package: quillbrook\nVersion: 6\nArchitecture: all\n";
    add("./control", control.size(), control);
    archive_write_close(writer);
    archive_write_free(writer);

    // Builds one ar member: a 60-byte header of space-padded fields (16 name, 12 time, 6 owner, 6
    // group, 8 mode, 10 size, then a backquote and a newline) and the data, padded with a newline
    // to an even length.
    const auto member = [](const QByteArray &name, const QByteArray &data) {
        QByteArray header = name.leftJustified(16, ' ') + QByteArray("0").leftJustified(12, ' ')
            + QByteArray("0").leftJustified(6, ' ') + QByteArray("0").leftJustified(6, ' ')
            + QByteArray("100644").leftJustified(8, ' ') + QByteArray::number(data.size()).leftJustified(10, ' ')
            + "`\n";
        return header + data + (data.size() % 2 ? QByteArray("\n") : QByteArray());
    };
    // !<arch> and a newline begin an ar archive; the debian-binary member comes first and the
    // control archive follows, with no data archive.
    return "!<arch>\n" + member("debian-binary", "2.0\n")
        + member("control.tar.bz2", QByteArray(tar.data(), static_cast<qsizetype>(used)));
}

TEST(PackageIdentity, UnpacksOnlyABoundedAmountOnTheWayToTheControlFile)
{
    const support::TemporaryFolder folder;
    struct Case {
        const char *name;
        int junkEntries;
        la_int64_t junkSize;
        bool read;
    };
    // 3 × 4 KiB of junk must be passed to reach the control file, while 40 × 1 MiB or one 64 MiB
    // entry must stop the reader with no identity.
    for (const Case &c : {Case{"a few small files first", 3, 4096, true},
                          Case{"one large file first", 1, 64LL * 1024 * 1024, false},
                          Case{"many files first", 40, 1024 * 1024, false}}) {
        const QByteArray package = packageWithJunkBeforeItsControl(c.junkEntries, c.junkSize);
        // Each package stays small on disk however much it unpacks to.
        ASSERT_LT(package.size(), 1024 * 1024) << c.name;
        QFile file(QString::fromStdString(folder.file("bomb.deb")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(package);
        file.close();
        const auto identity = readPackageIdentity(file.fileName());
        if (c.read)
            EXPECT_EQ(identity, (PackageIdentity{"quillbrook", "6"})) << c.name;
        else
            EXPECT_EQ(identity, std::nullopt) << c.name;
    }
}

TEST_F(UpdaterTest, ACheckEndsAtItsTimeLimitHoweverSlowlyTheFeedArrives)
{
    // The feed arrives slowly in steps of trickleMilliseconds 20 while the check is limited to 300
    // ms, so the limit ends the check whatever the server still has to send.
    LoopbackHttpServer::Response trickled{200, appcast({})};
    trickled.trickleMilliseconds = 20;
    m_server.route("/quillbrook/appcast.xml", trickled);
    auto updater = makeUpdater(m_key.publicKey());
    updater->setCheckTimeLimit(std::chrono::milliseconds(300));
    QSignalSpy failed(updater.get(), &Updater::checkFailed);
    QSignalSpy current(updater.get(), &Updater::upToDate);
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return failed.size() + current.size() > 0; }));
    ASSERT_EQ(failed.size(), 1);
    // 300 ms appears as 0.3 seconds.
    EXPECT_EQ(failed.front().front().toString(),
              "The update server could not be reached: the feed did not arrive within 0.3 seconds");
    EXPECT_TRUE(updater->canCheck());
}

TEST_F(UpdaterTest, AnOversizeFeedIsCutOffCleanly)
{
    // The same oversize feed as in ReportsFeedsThatFail; here the cut-off must also happen without
    // any Qt warning, and the short event loop lets a late warning arrive.
    m_server.route("/quillbrook/appcast.xml", {200, appcast({}) + QByteArray(3 * 1024 * 1024, ' ')});
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy failed(updater.get(), &Updater::checkFailed);
    const QtWarnings warnings;
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return failed.size() > 0; }));
    testing::runEventLoop(100);
    EXPECT_EQ(failed.front().front().toString(), "The update server sent a feed that cannot be read.");
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join("\n").toStdString();
}

// The program may be busy while a download runs; what the server sends meanwhile waits in the
// network rather than in memory, and the size cut-off ends the download.
TEST_F(UpdaterTest, ADownloadHoldsLittleInMemoryWhateverTheServerSends)
{
    // 64 MiB is announced while the server would send up to 1 GiB, so the download must stop once
    // it passes the announced size.
    constexpr qint64 announced = 64LL * 1024 * 1024;
    const EndlessServer server(1024LL * 1024 * 1024);
    auto updater = makeUpdater(m_key.publicKey());
    QSignalSpy opened(updater.get(), &Updater::packageOpened);
    QSignalSpy failed(updater.get(), &Updater::installFailed);
    const QtWarnings warnings;
    updater->install({"6", "6", {}, QUrl(server.base() + "/quillbrook_6.deb"), announced, QByteArray(64, 's')});
    // The peak is reset only once bytes flow, so what was held before the download does not count.
    ASSERT_TRUE(waitUntil([&] { return server.sent() > 0; }));
    ASSERT_TRUE(resetPeakMemory());
    const qint64 before = peakMemory();
    QThread::msleep(500); // busy: no event is handled
    ASSERT_TRUE(waitUntil([&] { return opened.size() + failed.size() > 0; }));
    const qint64 held = peakMemory() - before;
    // The growth of the peak must stay under 48 MiB, scaled for sanitizer builds and plus their
    // quarantine, below the 64 MiB announced.
    EXPECT_LT(held, 48LL * 1024 * 1024 * quillbrook::support::sanitizerMemoryFactor +
                        quillbrook::support::sanitizerQuarantineBytes)
        << "held " << held / 1024 << " KiB; the server sent " << server.sent() / 1024 << " KiB";
    ASSERT_EQ(failed.size(), 1);
    // The download is refused for its size, and the refused file is deleted.
    EXPECT_EQ(failed.front().front().toString(),
              "The downloaded update does not have the announced size, so it was deleted.");
    EXPECT_TRUE(downloads().isEmpty());
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join("\n").toStdString();
}

} // namespace
} // namespace quillbrook::app
