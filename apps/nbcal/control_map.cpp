// The map of the panel's controls.
#include "control_map.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "control/operations.h"

namespace kv::nbcal {

namespace {

std::string_view KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button: return "button";
    case ControlKind::CheckBox: return "check box";
    case ControlKind::TextBox: return "text box";
    case ControlKind::Picture: return "picture";
    default: return "";
  }
}

const Control* Find(const std::vector<Control>& controls, std::string_view name) {
  for (const Control& c : controls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The tab a control sits on, through its containers; nothing outside the tabs.
std::optional<int> TabOf(const std::vector<Control>& controls, const Control& control) {
  for (const Control* c = &control; c != nullptr; c = Find(controls, c->parent)) {
    if (c->tabPage >= 0) return c->tabPage;
  }
  return std::nullopt;
}

// A caption as shown: the access key's '&' dropped, blanks at the ends trimmed.
std::string Shown(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A text box's caption is the label above it in its frame, and its unit the short label right of it.
std::string BoxCaption(const std::vector<Control>& controls, const Control& box) {
  const Control* above = nullptr;
  const Control* unit = nullptr;
  for (const Control& c : controls) {
    if (c.kind != ControlKind::Label || c.parent != box.parent) continue;
    const bool overBox = c.top < box.top && c.left <= box.left + box.width / 2 &&
                         box.left + box.width / 2 <= c.left + c.width && !Shown(c.text).empty();
    if (overBox && (above == nullptr || c.top > above->top)) above = &c;
    const bool rightOfBox = c.left >= box.left + box.width && std::abs(c.top - box.top) < box.height &&
                            Shown(c.text).size() <= 3 && !Shown(c.text).empty();
    if (rightOfBox && (unit == nullptr || c.left < unit->left)) unit = &c;
  }
  std::string caption = above != nullptr ? Shown(above->text) : "";
  if (unit != nullptr) caption += (caption.empty() ? "" : ", ") + Shown(unit->text);
  return caption;
}

// What the calibrations do with a control: start it, take an input from it, show a measured
// value in it and keep it with the entry, or show it once done.
std::string Uses(const Control& control) {
  std::string starts, input, measured, done;
  const auto add = [](std::string& list, std::string_view kind) { list += (list.empty() ? "" : ", ") + std::string(kind); };
  for (const OperationRow& row : Operations()) {
    if (row.entryKind.empty()) continue;
    if (row.button == control.name) add(starts, row.entryKind);
    if (row.doneMark == control.name) add(done, row.entryKind);
    for (const std::string_view name : row.inputs) {
      if (name == control.name) add(input, row.entryKind);
    }
    for (const std::string_view name : row.measured) {
      if (name == control.name) add(measured, row.entryKind);
    }
  }
  if (!starts.empty()) return "starts " + starts;
  if (!done.empty()) return "shown when " + done + " is done";
  if (!input.empty()) return "input of " + input;
  if (!measured.empty()) return "measured, kept by " + measured;
  return "-";
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text + ' ';
}

std::string ControlLine(const std::vector<Control>& controls, const Control& c) {
  const std::string caption = c.kind == ControlKind::TextBox ? BoxCaption(controls, c) : Shown(c.text);
  return "  " + Padded(c.name, 20) + Padded(std::string(KindName(c.kind)), 9) + "\"" + caption + "\"  " + Uses(c) +
         "\n";
}

}  // namespace

std::string ControlMap(const std::vector<Control>& controls) {
  const Control* tabs = Find(controls, ctl::kTabs);
  const std::size_t tabCount = tabs != nullptr ? tabs->tabCaptions.size() : 0;
  std::string out;
  // -1: the controls outside the tabs.
  for (int tab = -1; tab < static_cast<int>(tabCount); ++tab) {
    out += tab < 0 ? std::string("panel\n") : "tab " + std::to_string(tab) + " \"" + tabs->tabCaptions[static_cast<std::size_t>(tab)] + "\"\n";
    for (const Control& c : controls) {
      if (KindName(c.kind).empty() || TabOf(controls, c).value_or(-1) != tab) continue;
      out += ControlLine(controls, c);
    }
  }
  return out;
}

}  // namespace kv::nbcal
