/*
 * Runs the window-shot mode. The constructor builds a demo model, an Updates and the setup view,
 * choosing model access and client by picture. run shows the view and queues take, which draws the
 * chosen window in the first look, then in the dark one when asked, writes each to PNG and ends
 * the event loop with the status run then returns.
 */
#include "windowshot/WindowShotApp.h"

#include "look/Look.h"
#include "model/SetupModel.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/SettingsWindow.h"
#include "windows/SetupView.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace quillbrook::app {

namespace {

// Lets the event loop lay out and paint for a moment; grab() draws synchronously, so this only
// has to settle layouts and deferred updates.
void settle(int milliseconds)
{
    // A nested loop: take waits here while events are still handled, until the timer quits it.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Only the blocked picture uses a model whose access is denied and the claudeCode client; the
// others use granted access and claudeDesktop.
WindowShotApp::WindowShotApp(WindowShot::Picture picture, QObject *parent)
    : QObject(parent)
    , m_picture(picture)
    , m_model(SetupModel::demo(picture == WindowShot::Picture::blocked ? SetupModel::Access::denied
                                                                      : SetupModel::Access::granted))
    , m_updates(std::make_unique<Updates>(true))
{
    const ClientConfiguration client =
        picture == WindowShot::Picture::blocked ? ClientConfiguration::claudeCode : ClientConfiguration::claudeDesktop;
    // The view starts on the client's first method.
    m_view = std::make_unique<SetupView>(*m_model, client, client.methods().front());
    connect(m_view.get(), &SetupView::settingsRequested, this, [this] {
        // Created on the first request only and reused after that.
        if (!m_settings)
            m_settings = std::make_unique<SettingsWindow>(*m_model, *m_updates);
        m_settings->show();
    });
}

WindowShotApp::~WindowShotApp() = default;

int WindowShotApp::run()
{
    m_view->show();
    // Deferred until the event loop runs, so the view has been shown and can lay out before take.
    QTimer::singleShot(0, this, &WindowShotApp::take);
    QApplication::exec();
    return m_status;
}

void WindowShotApp::take()
{
    auto &application = *static_cast<QApplication *>(QCoreApplication::instance());
    Look::apply(application, false);
    settle(100);
    // If the view never became visible there is nothing to draw: the failure line and status 1.
    QWidget *target = m_view->isVisible() ? m_view.get() : nullptr;
    if (!target) {
        std::puts("window shot: no window");
        QApplication::exit(1);
        return;
    }
    if (m_picture == WindowShot::Picture::settings) {
        // Emits the view's own signal, the same path a click takes, into the constructor's lambda.
        emit m_view->settingsRequested();
        settle(100);
        if (!m_settings || !m_settings->isVisible()) {
            std::puts("window shot: no settings window");
            QApplication::exit(1);
            return;
        }
        // Hidden so only the Settings window stays up.
        m_view->hide();
        target = m_settings.get();
    }
    WindowShot::centre(target);
    WindowShot::appearActive(target);
    settle(300);
    bool written = WindowShot::capture(target, WindowShot::argument("snapshot"));
    const QString dark = WindowShot::argument("snapshotDark");
    if (!dark.isEmpty()) {
        Look::apply(application, true);
        // Run again so the active colours are copied from the palette that stands after the dark
        // look was applied.
        WindowShot::appearActive(target);
        settle(300);
        // capture comes first, so the dark file is still written when the light one failed.
        written = WindowShot::capture(target, dark) && written;
    }
    // A picture that was not written is a failure a script must notice.
    m_status = written ? 0 : 1;
    QApplication::exit(m_status);
}

} // namespace quillbrook::app
