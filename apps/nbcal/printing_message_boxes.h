// Message boxes without a screen: each box is printed as a message line and answered OK at once.
#pragma once

#include <functional>
#include <ostream>

#include "platform/message_boxes.h"

namespace kv::nbcal {

class PrintingMessageBoxes : public MessageBoxes {
 public:
  explicit PrintingMessageBoxes(std::ostream& out) : out_(out) {}
  using MessageBoxes::Show;
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;
  // Called with each box's text once its line is out (for notes that must follow it).
  void SetAfterShow(std::function<void(std::string_view text)> afterShow) { afterShow_ = std::move(afterShow); }
  // Boxes shown so far.
  int shown() const { return shown_; }

 private:
  std::ostream& out_;
  int shown_ = 0;
  std::function<void(std::string_view)> afterShow_;
};

}  // namespace kv::nbcal
