#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QPointer>

#include <chrono>
#include <optional>

class QAction;
class QScreen;
class QMainWindow;
class QScrollArea;
class QWidget;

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

    // Shows the main window once the first checks are on show, so that it maps at the size it
    // keeps and the window manager places all of its frame on the screen (Wayland lets no client
    // move its window after); at the latest after longestWait, when they take that long.
    void show();
    // How long show() waits at most for the first checks; tests that need to tell set their own.
    static constexpr std::chrono::milliseconds longestWait{2000};
    void setLongestWait(std::chrono::milliseconds wait) { m_longestWait = wait; }
    // Shows the Settings window, making it the first time.
    void openSettings();
    // Brings the main window to the front: another start of the app asked for it.
    void raise();

    QMainWindow *mainWindow() const { return m_window; }
    SetupView *setupView() const { return m_view; }
    SettingsWindow *settingsWindow() const { return m_settings; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }

    // Whether the setup window's content scrolls: only when it is higher than the screen.
    QScrollArea *scrollArea() const { return m_scroll; }

    // The part of an output that windows may take: the available geometry where the platform knows
    // the desktop's panels (X11's work area), else (Wayland reports the whole output) the output
    // less the room a top and a bottom bar take.
    static QRect workArea(const QRect &output, const QRect &available, bool platformKnowsPanels);
    // The work area of `screen` on this platform.
    static QRect workArea(const QScreen *screen);
    // Room kept free for panels where the platform does not say where they are: about the height of
    // a desktop's top bar (GNOME, weston) and of a bottom panel (Plasma).
    static constexpr QMargins panelRoom{0, 48, 0, 48};

    // The height a window's content may take on its screen's work area, below the title bar.
    static int availableHeight(const QWidget *window);
    // The height a window's content may take in `workArea` within `frame`.
    static int availableHeight(const QRect &workArea, const QMargins &frame);
    // What the window manager's frame adds around `window` (the title bar on top), as far as known.
    static QMargins frameMargins(const QWidget *window);
    // Where Settings opens, as the frame the window manager draws around it (`frame` around its
    // content): centred on the main window's frame, as high as the work area (`available`) allows
    // up to the ideal height, and within the work area.
    static QRect settingsFrame(const QRect &mainFrame, const QMargins &frame, const QRect &available);
    // Where Settings goes once the window manager has framed it with `own` around its content (at
    // `content`): nothing where that frame lies within the available geometry, else placed again
    // by settingsFrame with its own frame (`available`: the work area). Window managers give a window that can be resized a
    // thicker border than the main window's, which Settings is first placed with.
    static std::optional<QRect> settingsFrameOnceFramed(const QRect &mainFrame, const QRect &content,
                                                        const QMargins &own, const QRect &available);
    // Where a window's frame goes once it grew from `before` to `after` (the same top-left): as
    // little higher as lets it end within `workArea`, no higher than its top, nothing where it still
    // ends there or did not before (the user left it so).
    static std::optional<QPoint> grownFrameOnScreen(const QRect &before, const QRect &after, const QRect &workArea);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Title bars are about this high until the window manager says.
    static constexpr int assumedTitleBar = 40;

    void buildMenu();
    void showWindow();
    void fitWindow();
    void keepOnScreen(const QSize &before);
    void placeSettingsOnceFramed();

    SetupModel &m_model;
    Updates &m_updates;
    QMainWindow *m_window;
    SetupView *m_view;
    QScrollArea *m_scroll;
    QPointer<SettingsWindow> m_settings;
    // Whether Settings was placed again with its own frame, once the window manager had framed it.
    bool m_settingsFramed = false;
    QAction *m_checkForUpdates = nullptr;
    std::chrono::milliseconds m_longestWait = longestWait;
    bool m_showing = false;
    bool m_shown = false;
};

} // namespace quillbrook::app
