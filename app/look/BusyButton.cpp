/*
 * Makes a push button that can be marked busy. While busy it paints as disabled and swallows mouse
 * presses and the keys that press it, yet stays enabled. setBusy flips the flag and repaints. Each
 * input handler checks the flag first and hands anything else on to QPushButton.
 */
#include "look/BusyButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace quillbrook::app {

BusyButton::BusyButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
}

void BusyButton::setBusy(bool busy)
{
    // Setting the state it already has does nothing, not even a repaint.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // A press under way when the work began ends without a click.
    if (busy)
        setDown(false);
    update();
}

void BusyButton::paintEvent(QPaintEvent *event)
{
    if (!m_busy) {
        QPushButton::paintEvent(event);
        return;
    }
    // Drawn as a disabled button is, with the focus it keeps.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Clearing these draws the button neither pressed nor hovered, even with the pointer over it
    // or a press under way.
    option.state &= ~(QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken);
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void BusyButton::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so that it reaches nothing behind the button either.
    if (m_busy)
        event->accept();
    else
        QPushButton::mousePressEvent(event);
}

void BusyButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_busy)
        event->accept();
    else
        QPushButton::mouseReleaseEvent(event);
}

void BusyButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_busy)
        event->accept();
    else
        QPushButton::mouseDoubleClickEvent(event);
}

// Space, Select, Enter and Return count as presses. Every other key still reaches QPushButton
// while busy, Tab among them, so the focus can move on.
bool BusyButton::presses(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        return true;
    default:
        return false;
    }
}

void BusyButton::keyPressEvent(QKeyEvent *event)
{
    if (m_busy && presses(event))
        event->accept();
    else
        QPushButton::keyPressEvent(event);
}

void BusyButton::keyReleaseEvent(QKeyEvent *event)
{
    if (m_busy && presses(event))
        event->accept();
    else
        QPushButton::keyReleaseEvent(event);
}

} // namespace quillbrook::app
