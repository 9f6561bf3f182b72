#include "look/FocusRing.h"

#include "look/Look.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace quillbrook::app {

namespace {

// Whether Tab can reach `widget`: only such controls get the ring (a label selected by a click
// does not).
bool takesTabFocus(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) && !qobject_cast<const QAbstractScrollArea *>(widget);
}

// Where the ring is drawn: the content of the nearest scroll area around `widget` (so that it
// scrolls along and is clipped where the control is), else its window; never a parent so tight
// that the ring would be cut off.
QWidget *hostOf(QWidget *widget)
{
    for (QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (ancestor->isWindow())
            return ancestor;
        QWidget *viewport = ancestor->parentWidget();
        const auto *scrollArea = viewport ? qobject_cast<QAbstractScrollArea *>(viewport->parentWidget()) : nullptr;
        if (scrollArea && scrollArea->viewport() == viewport)
            return ancestor;
    }
    return widget->window();
}

} // namespace

FocusRing::FocusRing(QWidget *area)
    : QWidget(area)
    , m_area(area)
{
    setObjectName("focusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
}

void FocusRing::follow(QWidget *focused)
{
    unwatch();
    m_target = nullptr;
    if (!focused || !m_area || !m_area->isAncestorOf(focused) || !takesTabFocus(focused)) {
        hide();
        return;
    }
    m_target = focused;
    QWidget *host = hostOf(focused);
    if (parentWidget() != host)
        setParent(host);
    for (QWidget *each = focused; each && each != host; each = each->parentWidget()) {
        each->installEventFilter(this);
        m_watched.append(each);
    }
    place();
}

void FocusRing::unwatch()
{
    for (const QPointer<QWidget> &each : std::as_const(m_watched))
        if (each)
            each->removeEventFilter(this);
    m_watched.clear();
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible() || !m_target->hasFocus()) {
        hide();
        return;
    }
    const int outside = gap + width;
    const QPoint origin = m_target->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(origin, m_target->size()).adjusted(-outside, -outside, outside, outside));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Look::focusRing(palette()), width));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = width / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 5, 5);
}

} // namespace quillbrook::app
