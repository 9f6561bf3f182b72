/*
 * Wraps Fusion in a proxy style that lets Fusion draw each primitive first. For check box,
 * item-view check and radio indicators only, it then strokes a one-pixel edge on top in the
 * secondary or separator colour.
 */
#include "look/IndicatorStyle.h"

#include "look/Look.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace quillbrook::app {

IndicatorStyle::IndicatorStyle()
    : QProxyStyle(QStyleFactory::create("Fusion"))
{
}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    // Fusion's indicator is drawn first, so the added edge lies over Fusion's outline, not under
    // it.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool isCheck = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
    if (!isCheck && element != PE_IndicatorRadioButton)
        return;
    // A disabled indicator keeps a fainter edge: still a box, but plainly not one to click.
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(enabled ? Look::secondary(option->palette) : Look::separator(option->palette), 1));
    // The half-pixel inset centres the one-pixel pen on pixel centres inside the rect, so the
    // antialiased edge stays sharp and is not clipped.
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isCheck)
        painter->drawRoundedRect(edge, 2, 2);
    else
        painter->drawEllipse(edge);
    painter->restore();
}

} // namespace quillbrook::app
