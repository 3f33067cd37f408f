// The control's message boxes of one operation, gathered into one box for the operator.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_boxes.h"

namespace kv {

// A box as the operator is to see it: the text, the host's note beneath it, title and icon.
struct HeldBox {
  std::string text;
  std::string note;
  std::string title;
  MessageIcon icon = MessageIcon::None;
  bool operator==(const HeldBox&) const = default;
};

// One box for several: the texts in the order they came, a blank line between them, the notes
// beneath in the same order, the most severe icon (critical, then warning), and the title they
// share (`commonTitleElse` when they differ). One box comes back as it is.
HeldBox OneBoxOf(const std::vector<HeldBox>& boxes, std::string_view commonTitleElse);

// While held, the boxes of an OK button only wait instead of showing, so that one failure, with
// the failures it causes and the window's own follow-ups, is one box; released, they show as one.
// Not held, a box shows at once. Nothing here waits for the operator but the box shown.
class GatheredBoxes {
 public:
  using ShowOne = std::function<void(const HeldBox&)>;
  GatheredBoxes(ShowOne show, std::string commonTitleElse)
      : show_(std::move(show)), commonTitleElse_(std::move(commonTitleElse)) {}

  void Hold() { held_ = true; }
  bool held() const { return held_; }
  // Shown at once when not held.
  void Add(HeldBox box);
  // No longer held; what waited shows now, as one box.
  void Release();
  // What waited shows now, as one box (before a box that needs an answer); still held.
  void Flush();
  // What waited, taken to be said in another box; still held.
  std::vector<HeldBox> Take();

 private:
  ShowOne show_;
  std::string commonTitleElse_;
  bool held_ = false;
  std::vector<HeldBox> waiting_;
};

}  // namespace kv
