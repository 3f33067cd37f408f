// Message boxes without a screen: each box is printed as a message line and answered OK at once.
#pragma once

#include <ostream>

#include "platform/message_boxes.h"

namespace kv::nbcal {

class PrintingMessageBoxes : public MessageBoxes {
 public:
  explicit PrintingMessageBoxes(std::ostream& out) : out_(out) {}
  using MessageBoxes::Show;
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;
  // Boxes shown so far.
  int shown() const { return shown_; }

 private:
  std::ostream& out_;
  int shown_ = 0;
};

}  // namespace kv::nbcal
