#include "look/FocusRing.h"

#include "look/FocusChain.h"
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
    connect(qApp, &QApplication::focusChanged, this, &FocusRing::follow);
}

void FocusRing::follow()
{
    QWidget *focused = m_area ? m_area->window()->focusWidget() : nullptr;
    // Focus in another part of the window (or none) leaves the last control watched: it may yet go
    // from under the focus, and the focus come back to it.
    if (focused && focused != this && m_area->isAncestorOf(focused) && focused != m_target)
        watch(focused);
    place();
    if (focusLost())
        recoverLater();
}

void FocusRing::watch(QWidget *focused)
{
    unwatch();
    m_target = focused;
    QWidget *host = hostOf(focused);
    if (parentWidget() != host)
        setParent(host);
    for (QWidget *each = focused; each && each != host; each = each->parentWidget()) {
        each->installEventFilter(this);
        m_watched.append(each);
    }
    connect(focused, &QObject::destroyed, this, &FocusRing::recoverLater, Qt::UniqueConnection);
    m_targetPlace = QRect(focused->mapTo(m_area, QPoint(0, 0)), focused->size());
}

void FocusRing::unwatch()
{
    for (const QPointer<QWidget> &each : std::as_const(m_watched))
        if (each)
            each->removeEventFilter(this);
    m_watched.clear();
    if (m_target)
        disconnect(m_target, &QObject::destroyed, this, &FocusRing::recoverLater);
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible() || !m_target->hasFocus() || !takesTabFocus(m_target)) {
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

bool FocusRing::focusLost() const
{
    if (!m_area || !m_area->isVisible())
        return false;
    const bool gone = !m_target || !m_target->isEnabled() || !m_target->isVisible();
    QWidget *focused = m_area->window()->focusWidget();
    return gone && (!focused || focused == m_target);
}

void FocusRing::recoverLater()
{
    // After the change is complete: a group disabled or hidden reaches its controls one by one, and
    // a control deleted is not gone until its destructor has run.
    if (m_recovering)
        return;
    m_recovering = true;
    QMetaObject::invokeMethod(this, &FocusRing::recover, Qt::QueuedConnection);
}

void FocusRing::recover()
{
    m_recovering = false;
    if (!focusLost())
        return;
    const QRect from = m_target ? QRect(m_target->mapTo(m_area, QPoint(0, 0)), m_target->size()) : m_targetPlace;
    if (QWidget *nearest = FocusChain::nearest(m_area, from, m_target))
        FocusChain::focus(nearest, Qt::OtherFocusReason);
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        if (m_target)
            m_targetPlace = QRect(m_target->mapTo(m_area, QPoint(0, 0)), m_target->size());
        place();
        break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
        place();
        if (focusLost())
            recoverLater();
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
