#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace quillbrook::app {

// A ring in the accent colour around the control that has the keyboard focus, a few pixels
// outside it, so that focus shows the same way on every control and stands out at 3:1 or more
// from whatever lies around it: Fusion's own focus marks (a slightly lighter frame, a darker
// edge) are too faint, and a prominent button or a switch that is on is already in the accent
// colour. It follows the focus among the descendants of the widget it is made for.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    explicit FocusRing(QWidget *area);

    // The control the ring is around; none while it is hidden.
    QWidget *target() const { return isVisible() ? m_target.data() : nullptr; }

    // How far outside the control the ring lies (the gap and its width).
    static constexpr int gap = 2;
    static constexpr int width = 2;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *focused);
    void place();
    void unwatch();

    QPointer<QWidget> m_area;
    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace quillbrook::app
