/*
 * Carries out one-click installs and two related desktop actions. installClient() asks the client
 * for its installing app and its installation: a link is passed straight to that app, while the
 * extension bundle is first written by ClaudeExtension into a private folder and its path is
 * passed instead. Failures come back as a message for the user, and an empty result means either
 * success or nothing to do. appIconPNG() supplies the icon bytes for the bundle, and
 * revealInFileManager() shows a path over D-Bus, opening a folder when that fails.
 */
#include "clients/ClientInstaller.h"

#include "clients/ClaudeExtension.h"
#include "clients/ExtensionError.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateFolder.h"
#include "texts/LocalizedText.h"

#include <QBuffer>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

// Resources of a static library are only linked in when something names them.
static void initializeAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace quillbrook::app {

std::optional<QString> startDesktopEntry(const platform::DesktopEntry &entry, const std::string &argument, bool isLink)
{
    // A missing command and a failed start give the same message, which names the entry.
    const auto command = entry.commandFor(argument, isLink);
    if (command && platform::startDetachedChild(*command))
        return std::nullopt;
    return localized("“%@” could not be started.", {QString::fromStdString(entry.name)});
}

std::optional<QString> installClient(const ClientConfiguration &client, const QString &server,
                                     const std::optional<QByteArray> &icon, const std::filesystem::path &folder)
{
    const auto app = client.installingApp(server);
    const auto installation = client.installation(server);
    // With no app to open it or no one-click installation there is nothing to start, and this is
    // reported as no error.
    if (!app || !installation)
        return std::nullopt;
    if (installation->kind == ClientConfiguration::Installation::Kind::link)
        return startDesktopEntry(*app, installation->link.toStdString(), true);

    // The bundle decides what Claude Desktop runs with access to the banking data, so it is only
    // ever written where no other user can replace it.
    if (const auto unfit = platform::preparePrivateFolder(folder))
        return QString::fromStdString(ExtensionError(folder.string() + ": " + *unfit).description());
    std::filesystem::path bundle;
    try {
        // A failed write leaves the previous bundle in place, so the error is returned without
        // starting the app.
        bundle = ClaudeExtension(server, icon).write(folder);
    } catch (const ExtensionError &error) {
        return QString::fromStdString(error.description());
    }
    return startDesktopEntry(*app, bundle.string(), false);
}

std::optional<QByteArray> appIconPNG()
{
    initializeAppResources();
    QImage icon(":/io.corvantis.quillbrook.png");
    if (icon.isNull())
        return std::nullopt;
    // Converted to ARGB32 so that transparency is kept, and scaled to 512×512 whatever the
    // source's aspect ratio.
    icon = icon.convertToFormat(QImage::Format_ARGB32)
               .scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !icon.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

void revealInFileManager(const QString &path, const QDBusConnection &bus)
{
    // ShowItems takes a list of file URIs and a startup id; the startup id is sent empty.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())} << QString();
    // The watcher lives on the heap because the reply arrives after this function returns, and it
    // is freed by deleteLater in the handler. path is captured by value for the same reason.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (!finished->isError())
            return;
        // No file manager on the bus: show the folder that holds the item instead.
        const QFileInfo item(path);
        // A file's containing folder is opened, and a folder is opened as itself.
        // startDesktopEntry's message is dropped because the caller has already returned.
        const std::string folder = (item.isDir() ? item.absoluteFilePath() : item.absolutePath()).toStdString();
        if (const auto handler = platform::findHandler("inode/directory", false))
            startDesktopEntry(*handler, folder, false);
    });
}

} // namespace quillbrook::app
