// The control's message boxes of one operation, gathered into one box.
#include "gathered_boxes.h"

#include <utility>

namespace kv {

namespace {

int Severity(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Critical: return 2;
    case MessageIcon::Warning: return 1;
    case MessageIcon::None: return 0;
  }
  return 0;
}

void Append(std::string& to, const std::string& text, std::string_view between) {
  if (text.empty()) return;
  if (!to.empty()) to += between;
  to += text;
}

}  // namespace

HeldBox OneBoxOf(const std::vector<HeldBox>& boxes, std::string_view commonTitleElse) {
  if (boxes.empty()) return {};
  if (boxes.size() == 1) return boxes.front();
  HeldBox one{{}, {}, boxes.front().title, boxes.front().icon};
  for (const HeldBox& box : boxes) {
    Append(one.text, box.text, "\n\n");
    Append(one.note, box.note, "\n");
    if (box.title != one.title) one.title = std::string(commonTitleElse);
    if (Severity(box.icon) > Severity(one.icon)) one.icon = box.icon;
  }
  return one;
}

void GatheredBoxes::Add(HeldBox box) {
  if (held_) {
    waiting_.push_back(std::move(box));
  } else if (show_) {
    show_(box);
  }
}

void GatheredBoxes::Release() {
  held_ = false;
  Flush();
}

void GatheredBoxes::Flush() {
  const std::vector<HeldBox> boxes = Take();
  // Taken before it shows: a box the operator has not closed yet is not shown twice.
  if (!boxes.empty() && show_) show_(OneBoxOf(boxes, commonTitleElse_));
}

std::vector<HeldBox> GatheredBoxes::Take() { return std::exchange(waiting_, {}); }

}  // namespace kv
