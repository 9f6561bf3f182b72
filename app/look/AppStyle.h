#pragma once

#include <QProxyStyle>

namespace quillbrook::app {

// The app's style: Fusion, with check box and radio button indicators that keep a visible edge in
// both palettes, and dialog buttons without stock icons.
//
// Fusion outlines indicators in a darker window colour, which on the dark palette is lost against
// the dark text background; the edge drawn here is the secondary text colour, at least 3:1 against
// the window and the text background of either palette (WCAG's rule for controls). Disabled ones
// get the fainter separator colour.
//
// Qt gives the standard buttons of message boxes and button boxes (OK, Cancel) small bitmap icons
// where the platform asks for them; every other control of the app is drawn from the palette, and
// those bitmaps would be the only ones.
class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Over Fusion, or over `base` (tests stand in a platform's wishes with it); takes it over.
    explicit AppStyle(QStyle *base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace quillbrook::app
