// The calibration panel's design-time state and its change notifications.
#include "control/panel.h"

#include <stdexcept>
#include <utility>

#include "control/panel_layout.h"

namespace kv {

namespace {

// Sets one property of a control; says whether it changed, so that only real changes are reported.
template <typename T>
auto Assign(T Control::*property, T value) {
  // The lambda owns its copy of the value and is mutable so it can move that copy into the
  // control; it returns false when the control already holds an equal value, which Change takes as
  // nothing to report.
  return [property, value = std::move(value)](Control& c) mutable {
    if (c.*property == value) return false;
    c.*property = std::move(value);
    return true;
  };
}

}  // namespace

// Controls are built in the layout table's order, so controls() and Find see them in that order;
// reserve sizes the vector once for the whole table.
Panel::Panel() {
  const auto layout = PanelLayout();
  controls_.reserve(layout.size());
  for (const ControlRow& row : layout) controls_.push_back(MakeControl(row));
}

const Control* Panel::Find(std::string_view name) const {
  for (const auto& c : controls_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Control& Panel::Get(std::string_view name) const {
  if (const Control* c = Find(name)) return *c;
  throw std::out_of_range("the panel has no control named " + std::string(name));
}

// Reuses Get's lookup, so an unknown name throws std::out_of_range here too; the const_cast only
// undoes the const that Get adds, since this panel is not const here.
Control& Panel::Mutable(std::string_view name) { return const_cast<Control&>(Get(name)); }

template <typename Fn>
void Panel::Change(std::string_view name, Fn&& fn) {
  Control& c = Mutable(name);
  if (!fn(c)) return;  // unchanged: nothing to report
  // Observers run in the order they subscribed, each given the control as it is after the change.
  for (const auto& observer : observers_) observer(c);
}

void Panel::SetText(std::string_view name, std::string text) { Change(name, Assign(&Control::text, std::move(text))); }
void Panel::SetValue(std::string_view name, int value) { Change(name, Assign(&Control::value, value)); }
void Panel::SetEnabled(std::string_view name, bool enabled) { Change(name, Assign(&Control::enabled, enabled)); }
void Panel::SetVisible(std::string_view name, bool visible) { Change(name, Assign(&Control::visible, visible)); }
void Panel::SetLeft(std::string_view name, int left) { Change(name, Assign(&Control::left, left)); }
void Panel::SetTop(std::string_view name, int top) { Change(name, Assign(&Control::top, top)); }
void Panel::SetWidth(std::string_view name, int width) { Change(name, Assign(&Control::width, width)); }
void Panel::SetHeight(std::string_view name, int height) { Change(name, Assign(&Control::height, height)); }
void Panel::SetTab(int tab) { Change(ctl::kTabs, Assign(&Control::tab, tab)); }
void Panel::SetTimer(bool enabled, int interval) {
  Change(ctl::kTimer, [&](Control& c) {
    if (c.enabled == enabled && c.interval == interval) return false;
    c.enabled = enabled;
    c.interval = interval;
    return true;
  });
}

// Example: "a" followed by a lone 0xC3 counts 2: 'a' counts 1, and 0xC3 wants two bytes but only
// one is left, so it counts on its own.
std::size_t TextLength(std::string_view text) {
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Lead bytes 0xC2–0xDF start two-byte sequences, 0xE0–0xEF three and 0xF0–0xF4 four; a stray
    // continuation byte, 0xC0, 0xC1 or anything from 0xF5 up counts as one byte alone.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                           : 1;
    if (i + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k) {
      // Any following byte outside 0x80–0xBF shrinks the sequence to its lead byte, and the next
      // loop pass reads that following byte as a new character's start; 0xE2 then "AB" counts 3.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 1;
    }
    i += length;
    ++characters;
  }
  return characters;
}

}  // namespace kv
