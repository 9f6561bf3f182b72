#pragma once

class QWidget;

namespace quillbrook::app::NestedLayouts {

// Brings every layout inside `root` up to date now, innermost first, and then root's own. A text or
// a part shown or hidden deep inside otherwise reaches the outer layouts only through the posted
// requests of each layout between, one turn of the event loop each; a height measured before
// then is stale.
void settle(QWidget *root);

} // namespace quillbrook::app::NestedLayouts
