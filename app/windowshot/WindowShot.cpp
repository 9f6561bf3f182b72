/*
 * Helpers for the window-shot mode: which picture the launch arguments ask for, placing and
 * activating a window, and writing it to PNG. picture() reads the arguments once and caches the
 * answer. centre relies on sharpestScreen, and appearActive has to run before capture so the grab
 * shows the active colours and no focus ring. Outcomes are reported as lines on standard output.
 */
#include "windowshot/WindowShot.h"

#include "platform/Preferences.h"
#include "startup/StartupMode.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace quillbrook::app::WindowShot {

namespace {

void printLine(const QString &line)
{
    // Flushed after each line so a script reading a pipe gets it even if the process ends right
    // after.
    std::fputs((line + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

std::optional<Picture> pictureFrom(const std::map<std::string, std::string> &arguments)
{
    // Exact string comparisons: any other name, including an empty one, gives no picture.
    const auto name = windowShotPicture(arguments);
    if (name == "ready")
        return Picture::ready;
    if (name == "blocked")
        return Picture::blocked;
    if (name == "settings")
        return Picture::settings;
    return std::nullopt;
}

std::optional<Picture> picture()
{
    // A function-local static: worked out on the first call only, so later calls ignore any change
    // to the arguments.
    static const std::optional<Picture> chosen = pictureFrom(platform::Preferences::arguments());
    return chosen;
}

QString argument(const char *key)
{
    const auto arguments = platform::Preferences::arguments();
    const auto found = arguments.find(key);
    // A missing key gives a null QString, which callers see as empty.
    return found == arguments.end() ? QString() : QString::fromStdString(found->second);
}

QScreen *sharpestScreen()
{
    QScreen *sharpest = nullptr;
    for (QScreen *screen : QGuiApplication::screens()) {
        // Strictly greater, so ties keep the earlier screen: ratios 1.0, 2.0, 2.0 choose the
        // second.
        if (!sharpest || screen->devicePixelRatio() > sharpest->devicePixelRatio())
            sharpest = screen;
    }
    // primaryScreen may itself be null; centre checks for that.
    return sharpest ? sharpest : QGuiApplication::primaryScreen();
}

void centre(QWidget *window)
{
    QScreen *screen = sharpestScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame size includes decorations, so the whole frame is centred: area 0,0 1920×1080 and
    // frame 800×600 give move(560, 240).
    const QSize size = window->frameGeometry().size();
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void appearActive(QWidget *window)
{
    // The inactive colours are the active ones, so nothing looks dimmed for want of focus.
    QPalette palette = QApplication::palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = static_cast<QPalette::ColorRole>(role);
        palette.setColor(QPalette::Inactive, colorRole, palette.color(QPalette::Active, colorRole));
    }
    QApplication::setPalette(palette);
    window->raise();
    window->activateWindow();
    // A picture shows the window as it opens for a mouse user: no control ringed by the focus
    // that activation hands to the first of them.
    QApplication::processEvents();
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
}

bool capture(QWidget *window, const QString &path)
{
    const QPixmap picture = window->grab();
    // The file is also checked on disk after a save reported success.
    if (picture.isNull() || !picture.save(path, "PNG") || !QFileInfo(path).isFile()) {
        printLine(localized(AppLinuxTexts::windowShotNotWritten) + QString::number(window->winId()));
        return false;
    }
    // Width and height are the widget's device-independent size, not the picture's pixels.
    printLine(QStringLiteral("window shot: %1, %2 × %3 pt").arg(path).arg(window->width()).arg(window->height()));
    return true;
}

} // namespace quillbrook::app::WindowShot
