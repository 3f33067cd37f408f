// The message-box seam tessaro gives the control.
#include "control_message_tap.h"

namespace kv {

void ControlMessageTap::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  const std::string note = heard_ ? heard_(text, title, icon) : std::string();
  if (view_ == nullptr) return;
  // Under the host's name and with an icon: the control's boxes without one are all refusals and
  // failures. The window hears them as the control sent them.
  const std::string_view shownTitle = title == kDefaultMessageTitle ? std::string_view(kHostTitle) : title;
  gathered_.Add(HeldBox{std::string(text), note, std::string(shownTitle),
                        icon == MessageIcon::None ? MessageIcon::Warning : icon});
}

}  // namespace kv
