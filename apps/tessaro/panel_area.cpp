// The panel's scroll area.
#include "panel_area.h"

namespace kv {

bool PanelArea::focusNextPrevChild(bool next) {
  // Tab and Shift+Tab leave a control the operator could use: the next one is scrolled into view.
  const QWidget* leaving = focusWidget();
  if (leaving == nullptr || (leaving->isEnabled() && leaving->isVisible())) return QScrollArea::focusNextPrevChild(next);
  // The focus moves on from a control that was just locked or hidden: the panel stays put.
  return QWidget::focusNextPrevChild(next);
}

}  // namespace kv
