// The panel's design-time layout as a constant table: one row per control, in the panel's order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "control/panel.h"

namespace kv {

struct TwipRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The face is always the panel's default one; only size and weight vary.
struct FontRow {
  double size = 8.25;
  bool bold = false;
};

// The properties a row sets, in `Control`'s order; what a row leaves out keeps the control's default
// (a text box's back colour is the window colour, every other control's the panel's grey).
struct ControlProperties {
  std::optional<int> tabPage = std::nullopt;
  std::optional<FontRow> font = std::nullopt;
  std::optional<Colour> back = std::nullopt;
  std::optional<Colour> fore = std::nullopt;
  std::optional<bool> transparent = std::nullopt;
  std::optional<bool> border = std::nullopt;
  std::optional<bool> autoSize = std::nullopt;
  std::optional<Alignment> alignment = std::nullopt;
  std::optional<std::string_view> toolTip = std::nullopt;
  std::optional<int> maxLength = std::nullopt;
  std::optional<bool> locked = std::nullopt;
  std::optional<bool> enabled = std::nullopt;
  std::optional<bool> visible = std::nullopt;
  std::optional<int> interval = std::nullopt;
  std::span<const std::string_view> tabCaptions = {};
  std::optional<std::string_view> tag = std::nullopt;
};

struct ControlRow {
  std::string_view name;
  ControlKind kind = ControlKind::Label;
  std::string_view parent = {};  // empty for the panel itself; a parent's row comes before its children's
  TwipRect rect = {};
  std::string_view text = {};  // caption or text
  ControlProperties properties = {};
};

// Every control of the panel, the panel itself first.
std::span<const ControlRow> PanelLayout();

// The control a row describes, in its design-time state.
Control MakeControl(const ControlRow& row);

}  // namespace kv
