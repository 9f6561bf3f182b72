#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QMetaType>
#include <QUrl>

#include <optional>

namespace quillbrook::app {

// One release offered by the update feed: an appcast `item` with its enclosure.
struct AppcastItem {
    QString version;      // sparkle:version, compared with the build number
    QString shortVersion; // sparkle:shortVersionString, what the user reads
    QString description;  // what changed, as HTML
    QUrl url;             // the package
    qint64 length = 0;    // the package's size in bytes
    QByteArray signature; // raw Ed25519 signature of the package

    bool operator==(const AppcastItem &) const = default;
};

// The largest package an item may announce; larger ones are skipped.
constexpr qint64 maximumPackageLength = 512LL * 1024 * 1024;

// Reads an appcast. Items lacking a version, a package address, a positive length of at most
// `maximumPackageLength` or a signature are skipped. Nothing when the text is not well-formed XML
// or not an RSS feed with a channel.
std::optional<QList<AppcastItem>> parseAppcast(const QByteArray &xml);

// Versions compared component by component as numbers ("1.10" is above "1.9"; a missing
// component counts as 0, so "2" equals "2.0"); a component that is no number counts as 0.
int compareVersions(const QString &left, const QString &right);

// The newest item whose version is above `build`; nothing when none is.
std::optional<AppcastItem> newestAbove(const QList<AppcastItem> &items, const QString &build);

} // namespace quillbrook::app

Q_DECLARE_METATYPE(quillbrook::app::AppcastItem)
