#include "windows/ReleaseNotesView.h"

#include "clients/ClientInstaller.h"
#include "platform/DesktopEntries.h"

#include <QImage>

namespace quillbrook::app {

ReleaseNotesView::ReleaseNotesView(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &link) {
        if (link.scheme() != u"https" && link.scheme() != u"http")
            return;
        const std::string scheme = link.scheme().toStdString();
        if (const auto browser = platform::findHandler("x-scheme-handler/" + scheme, true))
            startDesktopEntry(*browser, link.toEncoded().toStdString(), true);
    });
}

QVariant ReleaseNotesView::loadResource(int type, const QUrl &)
{
    // An empty answer is not enough: the document would then read local files itself, and an
    // image that does not decode is looked for again by its path. A blank image and empty texts
    // end the search.
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QString();
}

} // namespace quillbrook::app
