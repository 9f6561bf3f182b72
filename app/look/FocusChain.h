#pragma once

#include <QList>

class QWidget;

namespace quillbrook::app {

// Tab and Shift+Tab in reading order: top to bottom, and left to right on one line, whatever
// order the controls were made in (the rows of a window make their buttons anew with each state).
namespace FocusChain {

// The controls of `root` that Tab reaches now (shown, enabled, taking Tab focus; no scroll area
// itself), in reading order.
QList<QWidget *> controls(QWidget *root);

// Moves the focus to the control after (or before) the focused one, round the end; false when
// `root` has none.
bool move(QWidget *root, bool next);

} // namespace FocusChain

} // namespace quillbrook::app
