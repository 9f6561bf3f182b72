#include "updates/PackageOpener.h"

#include "clients/ClientInstaller.h"
#include "platform/DesktopEntries.h"
#include "texts/LocalizedText.h"

#include <QProcess>
#include <QStringList>

namespace quillbrook::app {

std::optional<QString> openUpdatePackage(const QString &path)
{
    const auto installer = platform::findHandler("application/vnd.debian.binary-package", false);
    if (!installer) {
        revealInFileManager(path);
        return std::nullopt;
    }
    if (const auto command = installer->commandFor(path.toStdString(), false)) {
        QStringList arguments;
        for (std::size_t index = 1; index < command->size(); ++index)
            arguments.append(QString::fromStdString((*command)[index]));
        if (QProcess::startDetached(QString::fromStdString(command->front()), arguments))
            return std::nullopt;
    }
    return localized("“%@” could not be started.", {QString::fromStdString(installer->name)});
}

} // namespace quillbrook::app
