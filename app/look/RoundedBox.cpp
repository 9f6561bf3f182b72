/*
 * Paints a rounded rectangle whose fill and border are looked up from the palette on each paint,
 * so a palette change shows at the next repaint.
 */
#include "look/RoundedBox.h"

#include "look/Look.h"

#include <QPainter>

namespace quillbrook::app {

RoundedBox::RoundedBox(qreal radius, Fill fill, bool bordered, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(fill)
    , m_bordered(bordered)
{
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(m_fill == Fill::faint ? Look::boxFill(palette()) : Look::textBackground(palette()));
    painter.setPen(m_bordered ? QPen(Look::separator(palette()), 1) : Qt::NoPen);
    // The half-pixel inset keeps the one-pixel border wholly inside the widget, so it is not
    // clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

} // namespace quillbrook::app
