#pragma once

#include "clients/ClientConfiguration.h"
#include "platform/DesktopEntries.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <optional>

namespace quillbrook::app {

// The one-click installation of `client`: its install link, or the desktop-extension bundle
// written into `folder` (the private temporary folder, prepared here), handed as the one argument
// to the app whose desktop entry declares the client's scheme, started from its Exec= line without
// a shell. Nothing happens when no app declares the scheme or the client has no one-click
// installation. Returns the text to show under the install button, or nothing on success (and
// when there was nothing to do).
std::optional<QString> installClient(const ClientConfiguration &client, const QString &server,
                                     const std::optional<QByteArray> &icon,
                                     const std::filesystem::path &folder);

// Starts the app of `entry` from its Exec= line, without a shell, with `argument` (a link when
// `isLink`, else a file's path) as one word. The text to show when it could not be started.
std::optional<QString> startDesktopEntry(const platform::DesktopEntry &entry, const std::string &argument, bool isLink);

// The app icon as PNG bytes, 512 by 512 pixels in RGBA; nothing when it cannot be read or encoded.
std::optional<QByteArray> appIconPNG();

// Shows `path` selected in the user's file manager (org.freedesktop.FileManager1 on `bus`),
// without waiting. When no file manager answers, opens the folder that holds `path` with the
// inode/directory handler instead.
void revealInFileManager(const QString &path, const QDBusConnection &bus = QDBusConnection::sessionBus());

} // namespace quillbrook::app
