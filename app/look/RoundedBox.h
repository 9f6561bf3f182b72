#pragma once

#include <QColor>
#include <QWidget>

namespace quillbrook::app {

// A rounded rectangle behind its children: the checks box, the snippet, the form sections and
// the account list. The fill and border are functions of the palette, so they follow dark mode.
class RoundedBox : public QWidget {
    Q_OBJECT

public:
    enum class Fill { faint, textBackground };

    RoundedBox(qreal radius, Fill fill, bool bordered, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    Fill m_fill;
    bool m_bordered;
};

} // namespace quillbrook::app
