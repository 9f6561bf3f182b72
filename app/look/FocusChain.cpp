#include "look/FocusChain.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace quillbrook::app::FocusChain {

namespace {

// Controls whose middles lie this close in height are on one line (a disclosure arrow and its
// check box, the two pickers).
constexpr int sameLine = 8;

bool reachable(QWidget *root, const QWidget *widget)
{
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
        && !widget->focusProxy() && widget->window() == root->window()
        && !qobject_cast<const QAbstractScrollArea *>(widget);
}

// The controls of `root` in reading order, and `clicked` among them where it is read: a text that
// took the focus from a click (Tab does not stop there) counts from its first line.
QList<QWidget *> readingOrder(QWidget *root, QWidget *clicked)
{
    struct Placed {
        QWidget *widget;
        QPoint middle;
    };
    std::vector<Placed> placed;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (reachable(root, widget))
            placed.push_back({widget, widget->mapTo(root, widget->rect().center())});
    }
    if (clicked && !reachable(root, clicked) && clicked->isVisible() && root->isAncestorOf(clicked)) {
        const int firstLine = std::min(clicked->height(), clicked->fontMetrics().height()) / 2;
        placed.push_back({clicked, clicked->mapTo(root, QPoint(0, firstLine))});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed &a, const Placed &b) { return a.middle.y() < b.middle.y(); });
    // Lines first, then left to right within each.
    auto line = placed.begin();
    while (line != placed.end()) {
        const int top = line->middle.y();
        auto end = std::find_if(line, placed.end(),
                                [top](const Placed &each) { return each.middle.y() - top > sameLine; });
        std::stable_sort(line, end, [](const Placed &a, const Placed &b) { return a.middle.x() < b.middle.x(); });
        line = end;
    }
    QList<QWidget *> result;
    for (const Placed &each : placed)
        result.append(each.widget);
    return result;
}

} // namespace

QList<QWidget *> controls(QWidget *root)
{
    return readingOrder(root, nullptr);
}

bool move(QWidget *root, bool next)
{
    // From where the focus is, also where a click put it and Tab does not stop (a command's text).
    // The window's own focus: Qt moves it on from a control disabled in a window that is not active.
    QWidget *focused = root->window()->focusWidget();
    if (focused && root->isAncestorOf(focused) && (!focused->isEnabled() || !focused->isVisible())) {
        // Not the user's Tab: the control went from under the focus. The next in reading order may
        // lie far away; the user looks for the focus where it was.
        QWidget *target = nearest(root, QRect(focused->mapTo(root, QPoint(0, 0)), focused->size()), focused);
        if (!target)
            return false;
        focus(target, Qt::OtherFocusReason);
        return true;
    }
    const QList<QWidget *> chain = readingOrder(root, focused);
    if (chain.isEmpty())
        return false;
    const qsizetype at = chain.indexOf(focused);
    const qsizetype count = chain.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget *target = chain.at(to);
    if (target == focused && !reachable(root, target))
        return false;
    focus(target, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget *nearest(QWidget *root, const QRect &place, const QWidget *lost)
{
    QWidget *best = nullptr;
    qint64 bestDistance = 0;
    for (QWidget *control : readingOrder(root, nullptr)) {
        if (control == lost)
            continue;
        const QRect area(control->mapTo(root, QPoint(0, 0)), control->size());
        // Between the two rectangles' edges: nothing for overlapping ones.
        const qint64 dx = std::max({0, area.left() - place.right(), place.left() - area.right()});
        const qint64 dy = std::max({0, area.top() - place.bottom(), place.top() - area.bottom()});
        const qint64 distance = dx * dx + dy * dy;
        if (!best || distance < bestDistance) {
            best = control;
            bestDistance = distance;
        }
    }
    return best;
}

void focus(QWidget *target, Qt::FocusReason reason)
{
    target->setFocus(reason);
    for (QWidget *ancestor = target->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto *scrollArea = qobject_cast<QScrollArea *>(ancestor))
            scrollArea->ensureWidgetVisible(target, 8, 8);
}

} // namespace quillbrook::app::FocusChain
