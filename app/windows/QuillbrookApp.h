#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;

namespace quillbrook::app {

class SettingsWindow;
class SetupModel;
class SetupView;
class Updates;

// The setup app: the main window with the setup view and the app menu (About Quillbrook,
// Check for Updates…, Settings… and Quit), and the Settings window, made when first opened.
// Both share the one model and the one Updates.
class QuillbrookApp : public QObject {
    Q_OBJECT

public:
    QuillbrookApp(SetupModel &model, Updates &updates, QObject *parent = nullptr);
    ~QuillbrookApp() override;

    void show();
    // Shows the Settings window, making it the first time.
    void openSettings();
    // Brings the main window to the front: another start of the app asked for it.
    void raise();

    QMainWindow *mainWindow() const { return m_window; }
    SetupView *setupView() const { return m_view; }
    SettingsWindow *settingsWindow() const { return m_settings; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }

private:
    void buildMenu();

    SetupModel &m_model;
    Updates &m_updates;
    QMainWindow *m_window;
    SetupView *m_view;
    QPointer<SettingsWindow> m_settings;
    QAction *m_checkForUpdates = nullptr;
};

} // namespace quillbrook::app
