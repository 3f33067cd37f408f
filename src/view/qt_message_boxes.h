// Message boxes as modal Qt boxes with an OK button only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "view/control_plugin.h"

namespace kv {

class QtMessageBoxes : public ViewMessageBoxes {
 public:
  using MessageBoxes::Show;
  // The widget whose window the boxes are modal to; none: modal to the application.
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;
  void ShowWithNote(std::string_view text, std::string_view note, std::string_view title, MessageIcon icon) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace kv
