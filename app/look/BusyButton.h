#pragma once

#include <QPushButton>

namespace quillbrook::app {

// A push button whose action can take a while. While busy it looks disabled and a press (mouse,
// Space, Enter) does nothing, yet it stays enabled: it keeps its place in the Tab order and the
// keyboard focus. A disabled button would hand the focus on to the next control, where the user's
// next key press would start something the user never chose.
class BusyButton : public QPushButton {
    Q_OBJECT

public:
    explicit BusyButton(const QString &text, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    static bool presses(const QKeyEvent *event);

    bool m_busy = false;
};

} // namespace quillbrook::app
