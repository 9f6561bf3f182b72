/*
 * Hands an update package to the desktop's handler for Debian packages, or else reveals the
 * package in the file manager.
 */
#include "updates/PackageOpener.h"

#include "clients/ClientInstaller.h"
#include "platform/DesktopEntries.h"

namespace quillbrook::app {

std::optional<QString> openUpdatePackage(const QString &path)
{
    const auto installer = platform::findHandler("application/vnd.debian.binary-package", false);
    if (!installer) {
        revealInFileManager(path);
        // Revealing counts as success, so no text is returned.
        return std::nullopt;
    }
    return startDesktopEntry(*installer, path.toStdString(), false);
}

} // namespace quillbrook::app
