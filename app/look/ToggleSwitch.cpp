#include "look/ToggleSwitch.h"

#include "look/Look.h"

#include <QPainter>

namespace quillbrook::app {

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return {34, 20};
}

bool ToggleSwitch::hitButton(const QPoint &position) const
{
    return rect().contains(position);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    const bool enabled = isEnabled();
    const QColor fill = isChecked() ? palette().color(QPalette::Active, QPalette::Highlight)
                                    : (Look::isDark(palette()) ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30));
    // An enabled "off" track has an edge that stands out from the window (3:1 at least); a
    // disabled switch has none and is faded, so it does not read as an enabled "off".
    painter.setOpacity(enabled ? 1.0 : 0.4);
    painter.setPen(enabled && !isChecked() ? QPen(Look::secondary(palette()), 1) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    painter.setPen(Qt::NoPen);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(x, track.top() + 2.5, knob, knob));
    painter.setBrush(enabled ? QColor(Qt::white) : palette().color(QPalette::Disabled, QPalette::Button));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace quillbrook::app
