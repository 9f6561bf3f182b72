#pragma once

#include <QAbstractButton>

namespace quillbrook::app {

// An on/off switch: a checkable button painted as a sliding knob, from the palette.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;
};

} // namespace quillbrook::app
