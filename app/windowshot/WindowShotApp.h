#pragma once

#include "windowshot/WindowShot.h"

#include <QObject>

#include <memory>

namespace quillbrook::app {

class SettingsWindow;
class SetupModel;
class SetupView;
class Updates;

// The app of the window-shot mode: the setup window (or the Settings window) over a demo model,
// drawn as active, written to the PNG files the launch arguments name, light and then dark, and
// ended. Nothing is read from MoneyMoney, no agent is contacted, no preference is written.
class WindowShotApp : public QObject {
    Q_OBJECT

public:
    explicit WindowShotApp(WindowShot::Picture picture, QObject *parent = nullptr);
    ~WindowShotApp() override;

    // Runs until the shots are taken; the process's exit status: 0 when every asked-for picture
    // was written, else 1.
    int run();

private:
    void take();

    WindowShot::Picture m_picture;
    std::unique_ptr<SetupModel> m_model;
    std::unique_ptr<Updates> m_updates;
    std::unique_ptr<SetupView> m_view;
    std::unique_ptr<SettingsWindow> m_settings;
    int m_status = 0;
};

} // namespace quillbrook::app
