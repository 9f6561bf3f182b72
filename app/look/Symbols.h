#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace quillbrook::app {

// The app's symbols, painted with QPainter in a colour from the palette, so they follow the
// light and dark look and need no image files.
enum class Symbol { checkmarkCircle, xmarkCircle, circle, warningTriangle, chevronDown, chevronRight, download, copy };

namespace Symbols {

// Paints `symbol` into `rect` (a square works best).
void paint(QPainter &painter, Symbol symbol, const QRectF &rect, const QColor &color);
// The symbol at `size` logical pixels, sharp at `devicePixelRatio`.
QPixmap pixmap(Symbol symbol, const QColor &color, int size, qreal devicePixelRatio);
// An icon whose normal and disabled modes use the palette's colours of `role`.
QIcon icon(Symbol symbol, const QPalette &palette, QPalette::ColorRole role, int size);

} // namespace Symbols

// A symbol as a widget, in a fixed colour.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(Symbol symbol, QColor color, int size, QWidget *parent = nullptr);

    Symbol symbol() const { return m_symbol; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Symbol m_symbol;
    QColor m_color;
};

// The indeterminate progress indicator: an arc that turns while shown.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_angle = 0;
    int m_timer = 0;
};

} // namespace quillbrook::app
