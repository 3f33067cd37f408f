// Message boxes that are answered at once and remembered.
#include "platform/recording_message_boxes.h"

namespace kv {

void RecordingMessageBoxes::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  messages_.push_back({std::string(text), std::string(title), icon});
  if (observer_) observer_(messages_.back());
}

std::vector<std::string> RecordingMessageBoxes::texts() const {
  std::vector<std::string> out;
  out.reserve(messages_.size());
  for (const auto& m : messages_) out.push_back(m.text);
  return out;
}

}  // namespace kv
