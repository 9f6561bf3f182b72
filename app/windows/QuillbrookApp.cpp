#include "windows/QuillbrookApp.h"

#include "agent/AgentConfiguration.h"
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
#include <QWindow>

#include <algorithm>

namespace quillbrook::app {

QuillbrookApp::QuillbrookApp(SetupModel &model, Updates &updates, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_updates(updates)
    , m_window(new QMainWindow)
    , m_view(new SetupView(model))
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
    m_window->show();
    if (QWindow *window = m_window->windowHandle())
        connect(window, &QWindow::screenChanged, this, &QuillbrookApp::fitWindow, Qt::UniqueConnection);
    fitWindow();
}

int QuillbrookApp::availableHeight(const QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QWIDGETSIZE_MAX;
    // The title bar is known only once the window manager has framed the window.
    const int frame = window->isVisible() && window->frameGeometry().height() > window->height()
        ? window->frameGeometry().height() - window->height()
        : assumedTitleBar;
    return screen->availableGeometry().height() - frame;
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
    return QObject::eventFilter(watched, event);
}

void QuillbrookApp::openSettings()
{
    if (!m_settings) {
        m_settings = new SettingsWindow(m_model, m_updates);
        // No higher than the screen (the form scrolls); the account list gets what lies above.
        m_settings->resize(SettingsWindow::contentWidth,
                           std::clamp(availableHeight(m_window), int(SettingsWindow::minimumHeight),
                                      int(SettingsWindow::idealHeight)));
        // Centred on the main window, within its screen; a window manager may still place it.
        QRect frame = m_settings->frameGeometry();
        frame.moveCenter(m_window->frameGeometry().center());
        if (const QScreen *screen = m_window->screen()) {
            const QRect available = screen->availableGeometry();
            frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height())));
        }
        m_settings->move(frame.topLeft());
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
