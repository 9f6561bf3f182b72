#pragma once

#include "updates/Appcast.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace quillbrook::app {

class Updater;

// What the updater says to the user: the offer of a new version with what changed, "Install" or
// "Not Now"; for checks the user asked for also that Quillbrook is up to date or why the check
// failed; and why an installation failed. Automatic checks stay silent unless they find something.
class UpdatePrompts : public QObject {
    Q_OBJECT

public:
    UpdatePrompts(Updater &updater, QWidget *window);

private:
    void offer(const AppcastItem &item);
    void tell(const QString &text, bool isError);

    Updater &m_updater;
    QPointer<QWidget> m_window;
};

} // namespace quillbrook::app
