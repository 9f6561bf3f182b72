/*
 * Draws the app's symbols as vector paths scaled to a square, renders them into transparent
 * pixmaps at a given device pixel ratio, and bundles those pixmaps into icons. paint does the
 * drawing for every symbol; pixmap and icon wrap it, and SymbolView paints through pixmap. Spinner
 * draws a faint track circle and a rotating arc, advanced by a timer that runs only while the
 * widget is shown.
 */
#include "look/Symbols.h"

#include "look/Look.h"

#include <QPainter>
#include <QPainterPath>

namespace quillbrook::app {

namespace Symbols {

namespace {

// Points are fractions of the square, so the mark scales with any size; in a 20-pixel square it
// starts at (5.6, 10.4).
QPainterPath checkmark(const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    path.lineTo(r.left() + r.width() * 0.72, r.top() + r.height() * 0.34);
    return path;
}

QPainterPath cross(const QRectF &r)
{
    QPainterPath path;
    const qreal a = 0.33, b = 0.67;
    path.moveTo(r.left() + r.width() * a, r.top() + r.height() * a);
    path.lineTo(r.left() + r.width() * b, r.top() + r.height() * b);
    path.moveTo(r.left() + r.width() * b, r.top() + r.height() * a);
    path.lineTo(r.left() + r.width() * a, r.top() + r.height() * b);
    return path;
}

} // namespace

void paint(QPainter &painter, Symbol symbol, const QRectF &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Each symbol is drawn in the largest centred square: a 30×20 rect gives a 20×20 square
    // starting 5 pixels in from the left.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Line width grows with size but never drops below 1.2: a 9-pixel symbol gets 1.2, an 18-pixel
    // one 2.
    const qreal line = std::max<qreal>(1.2, side / 9);
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Inset by half the line width, so outlines stroked on inner stay inside r.
    const QRectF inner = r.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    switch (symbol) {
    case Symbol::checkmarkCircle:
    case Symbol::xmarkCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        // The mark is cut out of the filled circle, so it shows whatever lies behind.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::black, line * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(symbol == Symbol::checkmarkCircle ? checkmark(r) : cross(r));
        break;
    }
    case Symbol::circle:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(inner.adjusted(side * 0.04, side * 0.04, -side * 0.04, -side * 0.04));
        break;
    case Symbol::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(r.center().x(), r.top() + side * 0.06);
        triangle.lineTo(r.right() - side * 0.02, r.bottom() - side * 0.08);
        triangle.lineTo(r.left() + side * 0.02, r.bottom() - side * 0.08);
        triangle.closeSubpath();
        painter.setPen(QPen(color, line * 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(color);
        painter.drawPath(triangle);
        // The exclamation mark, a bar and a dot, is cut out of the filled triangle the same way as
        // the circle marks.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::black, line * 1.05, Qt::SolidLine, Qt::RoundCap));
        const qreal x = r.center().x();
        painter.drawLine(QPointF(x, r.top() + side * 0.36), QPointF(x, r.top() + side * 0.6));
        painter.drawPoint(QPointF(x, r.top() + side * 0.75));
        break;
    }
    case Symbol::chevronDown:
    case Symbol::chevronRight: {
        // Chevrons use a heavier line than the other outlines: at least 1.4, or a seventh of the
        // side.
        painter.setPen(QPen(color, std::max<qreal>(1.4, side / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF chevron;
        if (symbol == Symbol::chevronDown)
            chevron << QPointF(r.left() + side * 0.25, r.top() + side * 0.38) << QPointF(r.center().x(), r.top() + side * 0.63)
                    << QPointF(r.right() - side * 0.25, r.top() + side * 0.38);
        else
            chevron << QPointF(r.left() + side * 0.38, r.top() + side * 0.25) << QPointF(r.left() + side * 0.63, r.center().y())
                    << QPointF(r.left() + side * 0.38, r.bottom() - side * 0.25);
        painter.drawPolyline(chevron);
        break;
    }
    case Symbol::download: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The tray outline starts 10% of the side lower than r; the arrow's shaft runs from near
        // the top down to 66%, where its head ends.
        painter.drawRoundedRect(inner.adjusted(0, side * 0.1, 0, 0), side * 0.18, side * 0.18);
        const qreal x = r.center().x();
        painter.drawLine(QPointF(x, r.top() + side * 0.02), QPointF(x, r.top() + side * 0.66));
        painter.drawPolyline(QPolygonF{QPointF(x - side * 0.2, r.top() + side * 0.46), QPointF(x, r.top() + side * 0.66),
                                       QPointF(x + side * 0.2, r.top() + side * 0.46)});
        break;
    }
    case Symbol::copy: {
        painter.setPen(QPen(color, std::max<qreal>(1.1, side / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const qreal w = side * 0.58, h = side * 0.68, radius = side * 0.1;
        const QRectF back(r.left() + side * 0.1, r.top() + side * 0.08, w, h);
        const QRectF front(r.right() - side * 0.1 - w, r.bottom() - side * 0.06 - h, w, h);
        // The sheet behind shows only where the front sheet does not cover it.
        QPainterPath visible;
        // A rect far larger than r, minus the front sheet grown by half a line, leaves a clip in
        // which the back sheet's stroke stops short of the front sheet's stroke.
        visible.addRect(r.adjusted(-side, -side, side, side));
        QPainterPath covered;
        covered.addRect(front.adjusted(-line / 2, -line / 2, line / 2, line / 2));
        painter.setClipPath(visible.subtracted(covered));
        painter.drawRoundedRect(back, radius, radius);
        painter.setClipping(false);
        painter.drawRoundedRect(front, radius, radius);
        break;
    }
    }
    painter.restore();
}

QPixmap pixmap(Symbol symbol, const QColor &color, int size, qreal devicePixelRatio)
{
    // The buffer holds size × ratio device pixels, while setDevicePixelRatio lets painting use
    // logical coordinates 0..size; 16 at ratio 2 is a 32×32 buffer. The transparent fill lets
    // Clear cut-outs show through.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, symbol, QRectF(0, 0, size, size), color);
    return pixmap;
}

QIcon icon(Symbol symbol, const QPalette &palette, QPalette::ColorRole role, int size)
{
    QIcon icon;
    // Builds 1× and 2× pixmaps for both normal and disabled modes, four in all, so QIcon can pick
    // the one that matches the screen and the control's state.
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(pixmap(symbol, palette.color(QPalette::Active, role), size, ratio), QIcon::Normal);
        icon.addPixmap(pixmap(symbol, palette.color(QPalette::Disabled, role), size, ratio), QIcon::Disabled);
    }
    return icon;
}

} // namespace Symbols

SymbolView::SymbolView(Symbol symbol, QColor color, int size, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_color(std::move(color))
{
    // A fixed square size; paintEvent passes width() as the symbol's size.
    setFixedSize(size, size);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    // The pixmap is rebuilt on every paint at the widget's current device pixel ratio.
    QPainter painter(this);
    // Drawn through a pixmap so the cut-out marks clear only the symbol, not the window.
    painter.drawPixmap(0, 0, Symbols::pixmap(m_symbol, m_color, width(), devicePixelRatioF()));
}

Spinner::Spinner(int size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The arc width scales with the widget, at least 1.5; the rect is inset by a full line width
    // so the stroke stays inside.
    const qreal line = std::max<qreal>(1.5, width() / 8.0);
    const QRectF r = QRectF(rect()).adjusted(line, line, -line, -line);
    QColor track = Look::secondary(palette());
    track.setAlphaF(0.3);
    painter.setPen(QPen(track, line));
    painter.drawEllipse(r);
    painter.setPen(QPen(Look::secondary(palette()), line, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree, counterclockwise from three o'clock. Starting at 90
    // − m_angle with a −100 span draws a 100-degree clockwise arc from twelve o'clock, turned by
    // m_angle.
    painter.drawArc(r, (90 - m_angle) * 16, -100 * 16);
}

void Spinner::showEvent(QShowEvent *)
{
    // Starting a timer only when none exists keeps repeated show events from adding a second one.
    if (!m_timer)
        m_timer = startTimer(80);
}

void Spinner::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    // Zero marks that no timer is running, so the next show starts a fresh one.
    m_timer = 0;
}

void Spinner::timerEvent(QTimerEvent *)
{
    // 30 degrees per 80 ms tick: one full turn takes 12 ticks, 960 ms.
    m_angle = (m_angle + 30) % 360;
    update();
}

} // namespace quillbrook::app
