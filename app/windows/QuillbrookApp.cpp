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

#include <algorithm>

namespace quillbrook::app {

QuillbrookApp::QuillbrookApp(SetupModel &model, Updates &updates, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_updates(updates)
    , m_window(new QMainWindow)
    , m_view(new SetupView(model))
{
    m_window->setWindowTitle(QStringLiteral("Quillbrook"));
    m_window->setCentralWidget(m_view);
    // The window is exactly as large as its content.
    m_window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    buildMenu();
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
    m_checkForUpdates->setEnabled(m_updates.canCheck());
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
}

void QuillbrookApp::openSettings()
{
    if (!m_settings) {
        m_settings = new SettingsWindow(m_model, m_updates);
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
