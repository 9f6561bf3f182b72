#include "look/FocusChain.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace quillbrook::app::FocusChain {

namespace {

// Controls whose middles lie this close in height are on one line (a disclosure arrow and its
// check box, the two pickers).
constexpr int sameLine = 8;

} // namespace

QList<QWidget *> controls(QWidget *root)
{
    struct Placed {
        QWidget *widget;
        QPoint middle;
    };
    std::vector<Placed> placed;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        const bool reachable = widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && !widget->focusProxy() && widget->window() == root->window();
        if (!reachable || qobject_cast<QAbstractScrollArea *>(widget))
            continue;
        placed.push_back({widget, widget->mapTo(root, widget->rect().center())});
    }
    std::sort(placed.begin(), placed.end(),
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

bool move(QWidget *root, bool next)
{
    const QList<QWidget *> chain = controls(root);
    if (chain.isEmpty())
        return false;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget *target = chain.at(to);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Scrolled into view, in every scroll area around it.
    for (QWidget *ancestor = target->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto *scrollArea = qobject_cast<QScrollArea *>(ancestor))
            scrollArea->ensureWidgetVisible(target, 8, 8);
    return true;
}

} // namespace quillbrook::app::FocusChain
