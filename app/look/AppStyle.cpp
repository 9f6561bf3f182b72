/*
 * Wraps a base style, Fusion by default, and paints a one-pixel antialiased edge over check box
 * and radio indicators. It also answers no when asked whether dialog buttons have icons.
 */
#include "look/AppStyle.h"

#include "look/Look.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace quillbrook::app {

AppStyle::AppStyle(QStyle *base)
    : QProxyStyle(base ? base : QStyleFactory::create("Fusion"))
{
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    // The base draws the whole indicator first, and the edge goes on top, so the base's fill and
    // check mark stay.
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
    // Half a pixel in on each side puts the one-pixel stroke on pixel centres, inside the
    // indicator's rect.
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isCheck)
        painter->drawRoundedRect(edge, 2, 2);
    else
        painter->drawEllipse(edge);
    // Puts back the painter's pen, brush and hints, so later drawing with it is unaffected.
    painter->restore();
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    // Zero means no for every dialog.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace quillbrook::app
