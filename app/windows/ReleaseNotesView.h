#pragma once

#include <QTextBrowser>

namespace quillbrook::app {

// What changed in a release, from the update feed's HTML. It loads nothing the HTML names: a
// feed could point images or style sheets at local files (a FIFO would block the window) or at
// servers that learn who reads. Web links open in the user's browser; others do nothing.
class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT

public:
    explicit ReleaseNotesView(QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;
};

} // namespace quillbrook::app
