// The message-box seam tessaro gives the control.
#include "control_message_tap.h"

namespace kv {

void ControlMessageTap::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  const std::string note = heard_ ? heard_(text, title, icon) : std::string();
  if (view_ != nullptr) view_->ShowWithNote(text, note, title, icon);
}

}  // namespace kv
