// Message boxes that are answered at once and remembered, for tests and the headless driver.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_boxes.h"

namespace kv {

struct RecordedMessage {
  std::string text;
  std::string title;
  MessageIcon icon = MessageIcon::None;
  bool operator==(const RecordedMessage&) const = default;
};

class RecordingMessageBoxes : public MessageBoxes {
 public:
  using MessageBoxes::Show;
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;

  const std::vector<RecordedMessage>& messages() const { return messages_; }
  std::vector<std::string> texts() const;
  void clear() { messages_.clear(); }
  // Called for every box as it is shown (the headless driver prints it).
  void SetObserver(std::function<void(const RecordedMessage&)> observer) { observer_ = std::move(observer); }

 private:
  std::vector<RecordedMessage> messages_;
  std::function<void(const RecordedMessage&)> observer_;
};

}  // namespace kv
