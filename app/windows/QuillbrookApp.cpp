#include "windows/QuillbrookApp.h"

#include "agent/AgentConfiguration.h"
#include "clients/ClientConfiguration.h"
#include "model/SetupModel.h"
#include "tools/QuillbrookServer.h"
#include "texts/LocalizedText.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"
#include "windows/UpdatePrompts.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace quillbrook::app {

namespace {

const QScreen *screenOf(const QWidget *window)
{
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

} // namespace

QuillbrookApp::QuillbrookApp(SetupModel &model, Updates &updates, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_updates(updates)
    , m_window(new QMainWindow)
    , m_view(new SetupView(model, ClientConfiguration::startingClient(model.serverURL())))
    , m_scroll(new QScrollArea)
{
    m_window->setWindowTitle(QStringLiteral("Quillbrook"));
    // The window is exactly as large as its content, unless that is higher than the screen: then
    // the content scrolls.
    m_scroll->setWidget(m_view);
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_window->setCentralWidget(m_scroll);
    m_window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_view->installEventFilter(this);
    // The window manager's frame, and so the room below the title bar, is known once it has
    // placed the window.
    m_window->installEventFilter(this);
    buildMenu();
    fitWindow();
    connect(m_view, &SetupView::settingsRequested, this, &QuillbrookApp::openSettings);
    if (updates.updater())
        new UpdatePrompts(*updates.updater(), m_window);
}

QuillbrookApp::~QuillbrookApp()
{
    delete m_settings;
    delete m_window;
}

void QuillbrookApp::buildMenu()
{
    QMenu *menu = m_window->menuBar()->addMenu(QStringLiteral("Quillbrook"));
    menu->addAction(localized("About Quillbrook"), m_window, [this] {
        const QString build = QString::fromStdString(agent::bundleBuild().value_or("0"));
        QMessageBox::about(m_window, localized("About Quillbrook"),
                           QStringLiteral("Quillbrook %1 (%2)\n\n").arg(QString::fromUtf8(tools::QuillbrookServer::version.data(), qsizetype(tools::QuillbrookServer::version.size())), build)
                               + localized("Access to MoneyMoney for AI agents"));
    });
    m_checkForUpdates = menu->addAction(localized("Check for Updates…"), &m_updates, &Updates::checkForUpdates);
    // A build that gets its updates from its package manager has nothing to check.
    m_checkForUpdates->setEnabled(m_updates.installsUpdates() && m_updates.canCheck());
    if (m_updates.installsUpdates())
        connect(&m_updates, &Updates::canCheckChanged, m_checkForUpdates, &QAction::setEnabled);
    menu->addSeparator();
    QAction *settings = menu->addAction(localized("Settings…"), this, &QuillbrookApp::openSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    QAction *quit = menu->addAction(localized("Quit"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
}

void QuillbrookApp::show()
{
    if (m_showing) {
        showWindow();
        return;
    }
    m_showing = true;
    // The rows fill in as the first results come (0.3 s on a desktop), and the window grows with
    // them: shown before, it would be placed where a lower frame fits.
    m_view->startChecks([app = QPointer<QuillbrookApp>(this)] {
        if (app)
            app->showWindow();
    });
    if (!m_shown)
        QTimer::singleShot(m_longestWait, this, &QuillbrookApp::showWindow);
}

void QuillbrookApp::showWindow()
{
    if (m_shown)
        return;
    m_shown = true;
    fitWindow();
    m_window->show();
    if (QWindow *window = m_window->windowHandle())
        connect(window, &QWindow::screenChanged, this, &QuillbrookApp::fitWindow, Qt::UniqueConnection);
    fitWindow();
}

QMargins QuillbrookApp::frameMargins(const QWidget *window)
{
    // The frame is known only once the window manager has framed the window.
    const QRect frame = window->frameGeometry();
    const QRect content = window->geometry();
    if (!window->isVisible() || frame == content)
        return {0, assumedTitleBar, 0, 0};
    return {content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
            frame.bottom() - content.bottom()};
}

QRect QuillbrookApp::workArea(const QRect &output, const QRect &available, bool platformKnowsPanels)
{
    if (platformKnowsPanels || available != output)
        return available;
    return output.marginsRemoved(panelRoom);
}

QRect QuillbrookApp::workArea(const QScreen *screen)
{
    // Wayland has no protocol that tells a client where the panels are; Qt then reports the whole
    // output, and a window that high would reach below a bottom panel or the screen.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return workArea(screen->geometry(), screen->availableGeometry(), !wayland);
}

int QuillbrookApp::availableHeight(const QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return QWIDGETSIZE_MAX;
    return availableHeight(workArea(screen), frameMargins(window));
}

int QuillbrookApp::availableHeight(const QRect &workArea, const QMargins &frame)
{
    return workArea.height() - frame.top() - frame.bottom();
}

QRect QuillbrookApp::settingsFrame(const QRect &mainFrame, const QMargins &frame, const QRect &available)
{
    const int chrome = frame.top() + frame.bottom();
    const int height = std::clamp(available.height() - chrome, int(SettingsWindow::minimumHeight),
                                  int(SettingsWindow::idealHeight));
    QRect placed(0, 0, SettingsWindow::contentWidth + frame.left() + frame.right(), height + chrome);
    placed.moveCenter(mainFrame.center());
    // Within the screen; where it is higher than the screen, its title bar stays on it.
    const QPoint farthest(available.left() + available.width() - placed.width(),
                          available.top() + available.height() - placed.height());
    placed.moveLeft(std::max(available.left(), std::min(placed.left(), farthest.x())));
    placed.moveTop(std::max(available.top(), std::min(placed.top(), farthest.y())));
    return placed;
}

std::optional<QRect> QuillbrookApp::settingsFrameOnceFramed(const QRect &mainFrame, const QRect &content,
                                                            const QMargins &own, const QRect &available)
{
    if (available.contains(content.marginsAdded(own)))
        return std::nullopt;
    return settingsFrame(mainFrame, own, available);
}

std::optional<QPoint> QuillbrookApp::grownFrameOnScreen(const QRect &before, const QRect &after,
                                                        const QRect &workArea)
{
    const int bottom = workArea.top() + workArea.height();
    const int endedAt = before.top() + before.height();
    const int endsAt = after.top() + after.height();
    if (endsAt <= bottom || endedAt > bottom)
        return std::nullopt;
    return QPoint(after.left(), std::max(workArea.top(), bottom - after.height()));
}

void QuillbrookApp::keepOnScreen(const QSize &before)
{
    // Only where the window manager lets a client place its window (not on Wayland), and only once
    // it has: until the window is shown it places the window itself.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland || !m_window->isVisible() || !before.isValid() || before.height() >= m_window->height())
        return;
    const QScreen *screen = screenOf(m_window);
    if (!screen)
        return;
    const QRect frame = m_window->frameGeometry();
    const QRect was(frame.topLeft(), QSize(frame.width(), frame.height() - (m_window->height() - before.height())));
    if (const auto placed = grownFrameOnScreen(was, frame, workArea(screen)))
        m_window->move(*placed);
}

void QuillbrookApp::fitWindow()
{
    const int chrome = m_window->menuWidget() ? m_window->menuWidget()->sizeHint().height() : 0;
    const int room = std::max(200, availableHeight(m_window) - chrome);
    const bool scrolls = m_view->height() > room;
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int bar = scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    m_scroll->setFixedSize(m_view->width() + bar, std::min(m_view->height(), room));
    // The window takes its new size now, not in a later turn of the event loop.
    m_window->layout()->activate();
}

bool QuillbrookApp::eventFilter(QObject *watched, QEvent *event)
{
    const bool resized = watched == m_view && event->type() == QEvent::Resize;
    const bool placed = watched == m_window && event->type() == QEvent::Move;
    if (resized || placed)
        fitWindow();
    if (watched == m_window && event->type() == QEvent::Resize)
        keepOnScreen(static_cast<QResizeEvent *>(event)->oldSize());
    // The type first: while Settings is destroyed, the events it still gets (a child removed) must
    // not read the guarded pointer, which would take the half-destroyed widget for a SettingsWindow.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) && watched == m_settings)
        placeSettingsOnceFramed();
    return QObject::eventFilter(watched, event);
}

void QuillbrookApp::placeSettingsOnceFramed()
{
    // Its own frame is known once the window manager has framed it (on X11 it moves the window
    // into the frame then); until then the main window's stood in for it.
    if (m_settingsFramed || !m_settings->isVisible() || m_settings->frameGeometry() == m_settings->geometry())
        return;
    m_settingsFramed = true;
    const QScreen *screen = screenOf(m_settings);
    if (!screen)
        return;
    const QMargins own = frameMargins(m_settings);
    const QRect mainFrame = m_window->geometry().marginsAdded(frameMargins(m_window));
    if (const auto frame = settingsFrameOnceFramed(mainFrame, m_settings->geometry(), own, workArea(screen))) {
        m_settings->resize(frame->marginsRemoved(own).size());
        m_settings->move(frame->topLeft());
    }
}

void QuillbrookApp::openSettings()
{
    if (!m_settings) {
        m_settings = new SettingsWindow(m_model, m_updates);
        // A window manager may still place it; on X11 the frame goes where it is moved to. Its own
        // frame is not known before it is shown: the main window's stands in until then.
        const QMargins frame = frameMargins(m_window);
        const QRect mainFrame = m_window->geometry().marginsAdded(frame);
        const QScreen *screen = screenOf(m_window);
        const QRect placed = settingsFrame(mainFrame, frame, screen ? workArea(screen) : mainFrame);
        m_settings->resize(placed.marginsRemoved(frame).size());
        m_settings->move(placed.topLeft());
        m_settingsFramed = false;
        m_settings->installEventFilter(this);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void QuillbrookApp::raise()
{
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace quillbrook::app
