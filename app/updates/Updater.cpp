#include "updates/Updater.h"

#include "platform/PrivateFolder.h"
#include "agent/AgentConfiguration.h"
#include "texts/LocalizedText.h"
#include "updates/PackageIdentity.h"
#include "updates/PackageSignature.h"
#include "updates/UpdatePreferences.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <utility>

namespace quillbrook::app {

namespace {

// Generous: a slow mirror is no error, a server that stops sending is.
constexpr int transferTimeout = 60'000;
constexpr qint64 secondsPerDay = 24 * 60 * 60;
constexpr const char *refusedProperty = "quillbrookRefusedUrl";
constexpr const char *tooLargeProperty = "quillbrookTooLarge";
constexpr const char *tooSlowProperty = "quillbrookTooSlow";
// What a reply may hold before the program reads it: beyond, Qt stops reading from the server
// instead of keeping all a fast server sends while the program is busy.
constexpr qint64 replyBufferSize = 1024 * 1024;
// A feed lists a few releases; a server that keeps sending is no feed.
constexpr qint64 maximumFeedLength = 1024 * 1024;
constexpr const char *packageName = "quillbrook";

// The package's name on disk, from the version the feed gives: nothing that could leave the folder.
QString packageFileName(const AppcastItem &item)
{
    QString version;
    for (const QChar c : item.shortVersion.isEmpty() ? item.version : item.shortVersion) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            version += c;
        else if (c == u'.' || c == u'-' || c == u'+' || c == u'~')
            version += c;
    }
    while (version.startsWith(u'.'))
        version.remove(0, 1);
    return "quillbrook_" + (version.isEmpty() ? u"update"_qs : version) + ".deb";
}

// Whether the package is the release that was offered: ours, with the version the user was shown,
// which carries the build the feed compared (our packages are versioned VERSION.BUILD).
bool isOffered(const PackageIdentity &package, const AppcastItem &item)
{
    if (package.name != QLatin1String(packageName) || package.version != item.shortVersion)
        return false;
    return package.version == item.version || package.version.endsWith(u'.' + item.version);
}

} // namespace

Updater::Updater(QUrl feedBase, QByteArray publicKey, bool allowLoopbackHttp, QObject *parent)
    : QObject(parent)
    , m_feed(std::move(feedBase))
    , m_publicKey(std::move(publicKey))
    , m_allowLoopbackHttp(allowLoopbackHttp)
    , m_currentBuild(QString::fromStdString(agent::bundleBuild().value_or("0")))
    , m_network(new QNetworkAccessManager(this))
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timer.setInterval(60 * 60 * 1000);
        checkIfDue();
    });
}

Updater::~Updater()
{
    // Nobody is told about a check or download that ends with the updater.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_download)
        m_download->remove();
}

bool Updater::automaticallyChecks() const
{
    return UpdatePreferences::flag(automaticKey, true);
}

std::optional<QString> Updater::setAutomaticallyChecks(bool on)
{
    return UpdatePreferences::setFlag(automaticKey, on);
}

bool Updater::isAllowed(const QUrl &url) const
{
    if (url.scheme() == u"https")
        return !url.host().isEmpty();
    return m_allowLoopbackHttp && url.scheme() == u"http" && QHostAddress(url.host()).isLoopback();
}

QNetworkReply *Updater::get(const QUrl &url)
{
    QNetworkRequest request(url);
    // Every redirect is checked here, so none can lead to plain HTTP or another scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(transferTimeout);
    request.setHeader(QNetworkRequest::UserAgentHeader, "Quillbrook/" + m_currentBuild);
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(replyBufferSize);
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl &target) {
        if (isAllowed(target) && !(reply->url().scheme() == u"https" && target.scheme() != u"https")) {
            emit reply->redirectAllowed();
        } else {
            reply->setProperty(refusedProperty, target);
            reply->abort();
        }
    });
    return reply;
}

void Updater::setReply(QNetworkReply *reply)
{
    const bool could = canCheck();
    m_reply = reply;
    if (could != canCheck())
        emit canCheckChanged(canCheck());
}

void Updater::checkForUpdates()
{
    startCheck(true);
}

bool Updater::checkIfDue()
{
    if (!canInstall() || !canCheck() || !automaticallyChecks())
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const auto last = UpdatePreferences::lastCheck(); last && *last <= now && last->secsTo(now) < secondsPerDay)
        return false;
    startCheck(false);
    return true;
}

void Updater::startAutomaticChecks()
{
    m_timer.start(60 * 1000);
}

void Updater::startCheck(bool userInitiated)
{
    if (!canCheck())
        return;
    // Without a key every package would be refused after its download; such builds are updated
    // by the package manager they came from.
    if (!canInstall()) {
        emit checkFailed(localized("This build of Quillbrook cannot install updates. Update it where you installed "
                                   "it from, with its package manager."),
                         userInitiated);
        return;
    }
    // Set as the check starts, so a feed that keeps failing is not asked more than once a day.
    UpdatePreferences::setLastCheck(QDateTime::currentDateTimeUtc());
    const QUrl url(m_feed.feedURLString());
    if (!isAllowed(url)) {
        emit checkFailed(localized("Updates are only loaded over HTTPS, not from %@.", {url.toString()}),
                         userInitiated);
        return;
    }
    QNetworkReply *reply = get(url);
    setReply(reply);
    m_feedData.clear();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const QByteArray chunk = reply->read(maximumFeedLength + 1 - m_feedData.size());
        m_feedData += chunk;
        if (m_feedData.size() > maximumFeedLength) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, userInitiated] { finishCheck(userInitiated); });
    // The transfer time-out only notices a server that stops; one that sends a byte now and then
    // would keep the check, and every later one, waiting for ever.
    QTimer::singleShot(m_checkTimeLimit, reply, [reply] {
        reply->setProperty(tooSlowProperty, true);
        reply->abort();
    });
}

void Updater::finishCheck(bool userInitiated)
{
    QNetworkReply *reply = m_reply;
    reply->deleteLater();
    setReply(nullptr);
    const QVariant refused = reply->property(refusedProperty);
    if (refused.isValid()) {
        emit checkFailed(localized("Updates are only loaded over HTTPS, not from %@.", {refused.toUrl().toString()}),
                         userInitiated);
        return;
    }
    // A reply that was cut off is closed: nothing more is read from it.
    if (reply->property(tooLargeProperty).toBool()) {
        m_feedData.clear();
        emit checkFailed(localized("The update server sent a feed that cannot be read."), userInitiated);
        return;
    }
    if (reply->property(tooSlowProperty).toBool()) {
        m_feedData.clear();
        emit checkFailed(localized("The update server could not be reached: %@",
                                   {QStringLiteral("the feed did not arrive within %1 seconds")
                                        .arg(m_checkTimeLimit.count() / 1000.0)}),
                         userInitiated);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        m_feedData.clear();
        emit checkFailed(localized("The update server could not be reached: %@", {reply->errorString()}),
                         userInitiated);
        return;
    }
    QByteArray feed = std::exchange(m_feedData, {});
    feed += reply->read(maximumFeedLength + 1 - feed.size());
    if (feed.size() > maximumFeedLength) {
        emit checkFailed(localized("The update server sent a feed that cannot be read."), userInitiated);
        return;
    }
    const auto items = parseAppcast(feed);
    if (!items) {
        emit checkFailed(localized("The update server sent a feed that cannot be read."), userInitiated);
        return;
    }
    if (const auto newest = newestAbove(*items, m_currentBuild))
        emit updateFound(*newest, userInitiated);
    else if (userInitiated)
        emit upToDate();
}

void Updater::install(const AppcastItem &item)
{
    if (!canCheck())
        return;
    if (!isAllowed(item.url)) {
        emit installFailed(localized("Updates are only loaded over HTTPS, not from %@.", {item.url.toString()}));
        return;
    }
    // Checked at every download, not once: the package waits there until the installer takes it,
    // so nobody else may be able to put another one in its place.
    const auto unfit = m_downloadFolder.isEmpty()
        ? std::optional<std::string>("no folder for downloads")
        : platform::preparePrivateFolder(m_downloadFolder.toStdString());
    if (unfit) {
        emit installFailed(localized("The update could not be saved: %@",
                                     {m_downloadFolder + ": " + QString::fromStdString(*unfit)}));
        return;
    }
    m_download = std::make_unique<QFile>(
        QDir(m_downloadFolder).filePath(".download-" + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (!m_download->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString reason = m_download->errorString();
        m_download.reset();
        emit installFailed(localized("The update could not be saved: %@", {reason}));
        return;
    }
    QNetworkReply *reply = get(item.url);
    setReply(reply);
    // A server that announces more than the signed package ends the download before it starts.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, item] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > item.length) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, item] {
        const QByteArray chunk = reply->readAll();
        // A package larger than announced is not the one that was signed; stop filling the disk.
        if (m_download->size() + chunk.size() > item.length) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        } else if (m_download->write(chunk) != chunk.size()) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, item] { finishDownload(item); });
}

void Updater::failDownload(const QString &reason)
{
    if (m_download) {
        m_download->close();
        m_download->remove();
        m_download.reset();
    }
    emit installFailed(reason);
}

void Updater::finishDownload(const AppcastItem &item)
{
    QNetworkReply *reply = m_reply;
    reply->deleteLater();
    setReply(nullptr);
    const QVariant refused = reply->property(refusedProperty);
    if (refused.isValid())
        return failDownload(
            localized("Updates are only loaded over HTTPS, not from %@.", {refused.toUrl().toString()}));
    if (reply->property(tooLargeProperty).toBool())
        return failDownload(localized("The downloaded update does not have the announced size, so it was deleted."));
    if (reply->error() != QNetworkReply::NoError)
        return failDownload(localized("The update could not be downloaded: %@", {reply->errorString()}));
    const QByteArray rest = reply->readAll();
    if (m_download->size() + rest.size() > item.length)
        return failDownload(localized("The downloaded update does not have the announced size, so it was deleted."));
    if (m_download->write(rest) != rest.size() || !m_download->flush())
        return failDownload(localized("The update could not be saved: %@", {m_download->errorString()}));
    m_download->close();
    if (m_download->size() != item.length)
        return failDownload(localized("The downloaded update does not have the announced size, so it was deleted."));
    if (!verifyPackageFileSignature(m_download->fileName(), item.signature, m_publicKey))
        return failDownload(
            localized("The downloaded update is not signed by Quillbrook’s developer, so it was deleted."));
    // A genuine older package under a newer version in the feed would install the older release.
    if (const auto package = readPackageIdentity(m_download->fileName()); !package || !isOffered(*package, item))
        return failDownload(localized("The downloaded update is not Quillbrook %@ as offered, so it was deleted.",
                                      {item.shortVersion}));
    const QString path = QDir(m_downloadFolder).filePath(packageFileName(item));
    QFile::remove(path);
    if (!m_download->rename(path))
        return failDownload(localized("The update could not be saved: %@", {m_download->errorString()}));
    m_download.reset();
    if (!m_opener) {
        emit installFailed(localized("The update could not be opened: %@", {path}));
        return;
    }
    if (const auto error = m_opener(path)) {
        emit installFailed(*error);
        return;
    }
    emit packageOpened(path);
}

} // namespace quillbrook::app
