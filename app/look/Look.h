#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace quillbrook::app {

// The app's look: Fusion everywhere, a light or dark palette of its own (so every desktop shows
// the same window), text styles relative to the app font, and the few colours the palette lacks.
namespace Look {

QPalette lightPalette();
QPalette darkPalette();

// Whether the desktop asks for dark windows (the portal's "color-scheme" is 1). Asks once,
// briefly; no portal means light.
bool systemPrefersDark();

// The app style (Fusion with indicators of a visible edge and dialog buttons without stock icons)
// and the palette, for the whole app.
void apply(QApplication &application, bool dark);
bool isDark(const QPalette &palette);

enum class TextStyle { body, title, title3, headline, callout, footnote, caption };

// The style's font, scaled from the app font as a 13-point body.
QFont font(TextStyle style);

// A label in a text style; `secondary` takes the palette's secondary (placeholder) colour.
// Wrapping labels never truncate.
void style(QLabel *label, TextStyle textStyle, bool secondary = false, bool wraps = true);

// A label whose text is an error: red, whatever its text style's colour.
void markAsError(QLabel *label);

// Data (names, paths, error texts) as the text of a button or check box: shown as written, so an
// "&" makes no keyboard shortcut.
QString asButtonText(const QString &text);
// Data as a tooltip: shown as written, never read as rich text.
QString asToolTip(const QString &text);
// Gives a push button at least the side padding Fusion gives short texts, however long its text.
void padSides(QPushButton *button);

QColor secondary(const QPalette &palette);
QColor separator(const QPalette &palette);
QColor textBackground(const QPalette &palette);
// The faint fill behind the checks box and the snippet.
QColor boxFill(const QPalette &palette);
// The focus ring: the accent colour, a little darker on light and lighter on dark windows, so
// that it stands out at 3:1 from the window, the text background and the faint fills alike.
QColor focusRing(const QPalette &palette);
QColor green(const QPalette &palette);
QColor orange(const QPalette &palette);
QColor red(const QPalette &palette);

} // namespace Look

} // namespace quillbrook::app
