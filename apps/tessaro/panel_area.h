// The scroll area around the control's panel. It scrolls where the operator scrolls, and to a
// control reached with Tab; it never scrolls by itself when the focus leaves a control the
// panel disables or hides (a calibration locks its buttons while it runs), so the done mark
// just earned stays where it was seen.
#pragma once

#include <QScrollArea>

namespace kv {

class PanelArea : public QScrollArea {
 public:
  explicit PanelArea(QWidget* parent) : QScrollArea(parent) {}

 protected:
  bool focusNextPrevChild(bool next) override;
};

}  // namespace kv
