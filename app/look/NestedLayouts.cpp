/*
 * Collects every descendant of root, sorts them deepest first, and activates the layout of each
 * widget that is not hidden, then root's own layout.
 */
#include "look/NestedLayouts.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace quillbrook::app::NestedLayouts {

void settle(QWidget *root)
{
    QList<QWidget *> nested = root->findChildren<QWidget *>();
    const auto depth = [root](const QWidget *widget) {
        int levels = 0;
        for (; widget && widget != root; widget = widget->parentWidget())
            ++levels;
        return levels;
    };
    // Deeper widgets come first, so each outer layout reads inner sizes that are already updated;
    // stable_sort keeps the findChildren order among widgets of equal depth.
    std::stable_sort(nested.begin(), nested.end(),
                     [&depth](const QWidget *a, const QWidget *b) { return depth(a) > depth(b); });
    for (QWidget *widget : std::as_const(nested))
        if (QLayout *inner = widget->layout(); inner && !widget->isHidden())
            inner->activate();
    if (QLayout *own = root->layout())
        own->activate();
}

} // namespace quillbrook::app::NestedLayouts
