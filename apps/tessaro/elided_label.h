// A status-bar text that never widens the window: what does not fit is drawn ending in an
// ellipsis, and the whole text (text() keeps it) is the tooltip.
#pragma once

#include <QLabel>

namespace kv {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent);

  // Room for a few characters: the status bar shares the screen's width among its texts.
  QSize minimumSizeHint() const override;
  // The text drawn: the whole text, or its beginning and an ellipsis.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kv
