#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace quillbrook::app {

// Tab and Shift+Tab in reading order: top to bottom, and left to right on one line, whatever
// order the controls were made in (the rows of a window make their buttons anew with each state).
namespace FocusChain {

// The controls of `root` that Tab reaches now (shown, enabled, taking Tab focus; no scroll area
// itself), in reading order.
QList<QWidget *> controls(QWidget *root);

// Moves the focus to the control after (or before) the focused one, round the end; false when
// `root` has none. A focused control that was hidden or disabled (Qt moves the focus on from it
// through here) hands it to the control nearest to it instead.
bool move(QWidget *root, bool next);

// The control of `root` that Tab reaches now nearest to `place` (in `root`'s coordinates), other
// than `lost`; of two as near, the first in reading order. Nothing when `root` has none.
QWidget *nearest(QWidget *root, const QRect &place, const QWidget *lost);

// Gives `target` the focus, scrolled into view in every scroll area around it.
void focus(QWidget *target, Qt::FocusReason reason);

} // namespace FocusChain

} // namespace quillbrook::app
