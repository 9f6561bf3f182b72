#pragma once

#include "updates/Appcast.h"
#include "updates/Feed.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillbrook::app {

// The app's own appcast updater. It reads the feed over HTTPS, offers the newest release above
// this build, and after the user agreed downloads the package, checks its length and Ed25519
// signature and only then hands it to the system's package installer. One check or download
// runs at a time. Main thread only.
class Updater : public QObject {
    Q_OBJECT

public:
    // Opens a verified package with the system's installer (or at least shows it); the error
    // text when that failed.
    using PackageOpener = std::function<std::optional<QString>(const QString &path)>;

    static constexpr const char *automaticKey = "updates_automatic";

    // `publicKey` is the raw 32-byte Ed25519 key the packages are signed with. Plain HTTP is
    // refused everywhere, except to the loopback address when `allowLoopbackHttp` says so.
    Updater(QUrl feedBase, QByteArray publicKey, bool allowLoopbackHttp = false, QObject *parent = nullptr);
    ~Updater() override;

    const Feed &feed() const { return m_feed; }
    QString host() const { return m_feed.base().host(); }

    // False while a check or a download runs.
    bool canCheck() const { return !m_reply; }

    // Whether this build can verify packages at all: without its developer's key it offers nothing
    // and never looks on its own.
    bool canInstall() const { return m_publicKey.size() == 32; }

    // Whether the updater looks on its own, at most once a day ("updates_automatic", absent: on).
    bool automaticallyChecks() const;
    // Why the choice could not be stored, if it could not.
    std::optional<QString> setAutomaticallyChecks(bool on);

    // How long one check may take in all, however slowly the server keeps sending; by default
    // checkTimeLimit (tests shorten it).
    void setCheckTimeLimit(std::chrono::milliseconds limit) { m_checkTimeLimit = limit; }
    static constexpr std::chrono::milliseconds checkTimeLimit{120'000};

    // The build number versions are compared with; by default this program's.
    QString currentBuild() const { return m_currentBuild; }
    void setCurrentBuild(const QString &build) { m_currentBuild = build; }

    // Where downloads go: made when missing, and used only while it is this user's private folder.
    void setDownloadFolder(const QString &folder) { m_downloadFolder = folder; }
    void setPackageOpener(PackageOpener opener) { m_opener = std::move(opener); }

    // A check the user asked for: says also when there is nothing new or the check failed.
    void checkForUpdates();
    // An automatic check, when automatic checks are on and the last one is a day ago or more;
    // true when it started one.
    bool checkIfDue();
    // Looks a minute from now, then every hour, whether a check is due.
    void startAutomaticChecks();

    // Downloads, verifies and opens the package of `item`.
    void install(const AppcastItem &item);

signals:
    void canCheckChanged(bool canCheck);
    void updateFound(const quillbrook::app::AppcastItem &item, bool userInitiated);
    void upToDate();
    void checkFailed(const QString &reason, bool userInitiated);
    void packageOpened(const QString &path);
    void installFailed(const QString &reason);

private:
    bool isAllowed(const QUrl &url) const;
    QNetworkReply *get(const QUrl &url);
    void startCheck(bool userInitiated);
    void finishCheck(bool userInitiated);
    void finishDownload(const AppcastItem &item);
    void failDownload(const QString &reason);
    void setReply(QNetworkReply *reply);

    Feed m_feed;
    QByteArray m_publicKey;
    bool m_allowLoopbackHttp;
    QString m_currentBuild;
    QString m_downloadFolder;
    PackageOpener m_opener;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_download;
    QByteArray m_feedData; // the feed read so far, bounded
    std::chrono::milliseconds m_checkTimeLimit = checkTimeLimit;
    QTimer m_timer;
};

} // namespace quillbrook::app
