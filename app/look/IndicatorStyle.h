#pragma once

#include <QProxyStyle>

namespace quillbrook::app {

// Fusion with check box and radio button indicators that keep a visible edge in both palettes.
// Fusion outlines them in a darker window colour, which on the dark palette is lost against the
// dark text background; the edge drawn here is the secondary text colour, at least 3:1 against
// the window and the text background of either palette (WCAG's rule for controls). Disabled ones
// get the fainter separator colour.
class IndicatorStyle : public QProxyStyle {
    Q_OBJECT

public:
    IndicatorStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace quillbrook::app
