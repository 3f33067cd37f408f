// The message-box seam tessaro gives the control: each box is told to the window as it opens
// (the operation's messages, the record, the notes the adapter adds), then shown by the view,
// at once or, while the window holds them, gathered with the rest of the operation's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gathered_boxes.h"
#include "platform/message_boxes.h"
#include "view/control_plugin.h"

namespace kv {

// The title of the control's boxes that carry the control's default one.
inline constexpr std::string_view kHostTitle = "Tessaro";

class ControlMessageTap : public MessageBoxes {
 public:
  // Hears a box before the operator answers it; returns a note for beneath its text, or "".
  using Heard = std::function<std::string(std::string_view text, std::string_view title, MessageIcon icon)>;
  explicit ControlMessageTap(Heard heard) : heard_(std::move(heard)) {}

  // The seam for the control, showing its boxes through the view's own.
  MessageBoxes& Over(ViewMessageBoxes& view) {
    view_ = &view;
    return *this;
  }

  using MessageBoxes::Show;
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;

  // The boxes on their way to the view: the window holds them during an operation and its
  // follow-ups, and adds its own box about the operation to them.
  GatheredBoxes& gathered() { return gathered_; }

 private:
  Heard heard_;
  ViewMessageBoxes* view_ = nullptr;
  GatheredBoxes gathered_{[this](const HeldBox& box) {
                            if (view_ != nullptr) view_->ShowWithNote(box.text, box.note, box.title, box.icon);
                          },
                          std::string(kHostTitle)};
};

}  // namespace kv
