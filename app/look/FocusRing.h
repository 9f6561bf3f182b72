#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace quillbrook::app {

// A ring in the accent colour around the control that has the keyboard focus, a few pixels
// outside it, so that focus shows the same way on every control and stands out at 3:1 or more
// from whatever lies around it: Fusion's own focus marks (a slightly lighter frame, a darker
// edge) are too faint, and a prominent button or a switch that is on is already in the accent
// colour. It follows the focus among the descendants of the widget it is made for.
//
// It also keeps the focus there: a control disabled, hidden or deleted under the focus by anything
// but the user (another program's settings write, a catalogue read again) hands the focus to the
// nearest control that can take it, also while the window is not active, where Qt would leave the
// window without focus or, once active again, give it to its first control.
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
    // Follows the focus of the area's window, also while another window is active.
    void follow();
    void watch(QWidget *focused);
    void place();
    void unwatch();
    // The control that had the focus can no longer take it, and nothing else has it.
    bool focusLost() const;
    void recoverLater();
    void recover();

    QPointer<QWidget> m_area;
    QPointer<QWidget> m_target;
    // Where the target was last seen, in the area's coordinates: what is nearest to a deleted one.
    QRect m_targetPlace;
    QList<QPointer<QWidget>> m_watched;
    bool m_recovering = false;
};

} // namespace quillbrook::app
