/*
 * Parses an RSS appcast into AppcastItems and picks the newest release above the running build.
 * parseAppcast accepts only an un-namespaced rss root, then walks every later element, noting
 * whether a channel appears and handing each un-namespaced item start to readItem, which consumes
 * that item's children. It keeps only the items isComplete accepts. compareVersions orders
 * versions by numeric components, and newestAbove uses it to choose among the parsed items.
 */
#include "updates/Appcast.h"

#include <QXmlStreamReader>

namespace quillbrook::app {

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// Sparkle's attributes and elements, by namespace where the feed declares it, else by the
// "sparkle:" prefix a feed without the declaration writes.
QString sparkleAttribute(const QXmlStreamAttributes &attributes, const QString &name)
{
    // The namespaced form wins; an attribute missing in both forms yields an empty string.
    if (attributes.hasAttribute(sparkleNamespace, name))
        return attributes.value(sparkleNamespace, name).toString();
    return attributes.value(QStringLiteral("sparkle:") + name).toString();
}

bool isSparkle(const QXmlStreamReader &reader, const QString &name)
{
    // A Sparkle element matches either by the declared namespace or by the literal qualified name
    // "sparkle:" plus the name.
    return reader.name() == name
        && (reader.namespaceUri() == sparkleNamespace || reader.qualifiedName() == QStringLiteral("sparkle:") + name);
}

AppcastItem readItem(QXmlStreamReader &reader)
{
    AppcastItem item;
    QString enclosureVersion;
    QString enclosureShortVersion;
    // readNextStartElement returns false at the item's end tag, so the loop consumes exactly this
    // item's children; unknown children are skipped whole.
    while (reader.readNextStartElement()) {
        if (reader.name() == u"enclosure" && reader.namespaceUri().isEmpty()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            // In strict mode a malformed address gives an invalid QUrl, which isComplete then
            // rejects.
            item.url = QUrl(attributes.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
            // A missing or non-numeric length reads as 0 and fails isComplete's positive-length
            // rule.
            item.length = attributes.value(QStringLiteral("length")).toLongLong();
            item.signature = QByteArray::fromBase64(sparkleAttribute(attributes, QStringLiteral("edSignature")).toLatin1());
            enclosureVersion = sparkleAttribute(attributes, QStringLiteral("version"));
            enclosureShortVersion = sparkleAttribute(attributes, QStringLiteral("shortVersionString"));
            // This consumes the enclosure's end tag before the next child is read.
            reader.skipCurrentElement();
        } else if (isSparkle(reader, QStringLiteral("version"))) {
            item.version = reader.readElementText().trimmed();
        } else if (isSparkle(reader, QStringLiteral("shortVersionString"))) {
            item.shortVersion = reader.readElementText().trimmed();
        } else if (reader.name() == u"description" && reader.namespaceUri().isEmpty()) {
            item.description = reader.readElementText();
        } else {
            reader.skipCurrentElement();
        }
    }
    // Older feeds carry the versions on the enclosure.
    if (item.version.isEmpty())
        item.version = enclosureVersion.trimmed();
    // With only an enclosure sparkle:version="412", both version and shortVersion end up as "412".
    if (item.shortVersion.isEmpty())
        item.shortVersion = enclosureShortVersion.trimmed();
    if (item.shortVersion.isEmpty())
        item.shortVersion = item.version;
    return item;
}

// Relative URLs are refused, so a package address cannot resolve against the feed's own location.
bool isComplete(const AppcastItem &item)
{
    return !item.version.isEmpty() && item.url.isValid() && !item.url.isRelative() && item.length > 0
        && item.length <= maximumPackageLength && !item.signature.isEmpty();
}

} // namespace

std::optional<QList<AppcastItem>> parseAppcast(const QByteArray &xml)
{
    QList<AppcastItem> items;
    QXmlStreamReader reader(xml);
    // Any well-formed page is no feed: a captive portal's HTML must not read as "no update".
    if (!reader.readNextStartElement() || reader.name() != u"rss" || !reader.namespaceUri().isEmpty())
        return std::nullopt;
    bool hasChannel = false;
    // Items are taken wherever they appear below the root, not only inside a channel.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"channel" && reader.namespaceUri().isEmpty())
            hasChannel = true;
        if (reader.isStartElement() && reader.name() == u"item" && reader.namespaceUri().isEmpty()) {
            AppcastItem item = readItem(reader);
            if (isComplete(item))
                items.append(std::move(item));
        }
    }
    // A truncated or malformed document sets an error here, so items already read are dropped with
    // it.
    if (reader.hasError() || !hasChannel)
        return std::nullopt;
    return items;
}

// Example: for "1.10" and "1.9", 10 > 9 gives 1; for "2" and "2.0", both components compare as 0
// and the result is 0; "3b" reads as 0.
int compareVersions(const QString &left, const QString &right)
{
    const QStringList a = left.split(u'.');
    const QStringList b = right.split(u'.');
    for (qsizetype index = 0; index < std::max(a.size(), b.size()); ++index) {
        const qulonglong x = index < a.size() ? a[index].toULongLong() : 0;
        const qulonglong y = index < b.size() ? b[index].toULongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<AppcastItem> newestAbove(const QList<AppcastItem> &items, const QString &build)
{
    std::optional<AppcastItem> newest;
    for (const AppcastItem &item : items) {
        // The comparison is strict, so on equal versions the earlier item in the feed is kept.
        if (compareVersions(item.version, build) > 0
            && (!newest || compareVersions(item.version, newest->version) > 0))
            newest = item;
    }
    return newest;
}

} // namespace quillbrook::app
