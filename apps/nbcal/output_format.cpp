// The headless driver's output lines.
#include "output_format.h"

#include <array>
#include <charconv>
#include <type_traits>
#include <variant>

#include "formats/number_formats.h"

namespace kv::nbcal {

namespace {

// to_chars without a format writes the shortest text that reads back to the same float. For
// example, 0.1f gives "0.1", not "0.100000001". A failure falls back to "0".
std::string FloatText(float value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc{}) return "0";
  return std::string(buffer.data(), end);
}

// The same shortest round-trip form for doubles; 32 characters hold any double written this way.
std::string DoubleText(double value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc{}) return "0";
  return std::string(buffer.data(), end);
}

// "-" stands for a value that could not be read, as on measurement lines.
std::string Optional(const std::optional<double>& value) { return value ? DoubleText(*value) : "-"; }

// Which of the common properties a kind of control has at run time.
struct KindProperties {
  // The defaults describe a typical control: enabled, visible, positioned and with text, but
  // without a value. Each case below overrides only the fields it names.
  bool enabled = true;
  bool visible = true;
  bool value = false;
  bool position = true;
  bool text = true;
};

KindProperties PropertiesOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::CheckBox:
      // A check box keeps every default and adds its value.
      return {.value = true};
    case ControlKind::Panel:
    case ControlKind::PictureBox:
    case ControlKind::Picture:
      return {.text = false};
    case ControlKind::ImageList:
      return {.enabled = false, .visible = false, .position = false, .text = false};
    // Visible, position and text are off; PanelLine writes the interval separately for this kind.
    case ControlKind::Timer:  // enabled and interval only, written below
      return {.visible = false, .position = false, .text = false};
    case ControlKind::TabControl:  // its text is the selected tab's caption
    case ControlKind::Label:
    case ControlKind::Frame:
    case ControlKind::Button:
    case ControlKind::TextBox:
      return {};
  }
  // Reached only for a value outside the enumerators, which then gets the defaults.
  return {};
}

}  // namespace


std::string ResultText(std::string_view text) { return QuoteText(text); }
std::string ResultNumber(std::int64_t number) { return std::to_string(number); }
std::string ResultBoolean(bool value) { return value ? "true" : "false"; }

std::string MessageLine(std::string_view title, MessageIcon icon, std::string_view text) {
  return "message " + EscapeText(title) + "|" + (icon == MessageIcon::Critical ? "critical" : "none") + "|" +
         EscapeText(text);
}

std::string ResultLine(std::string_view member, const std::vector<std::string>& values) {
  std::string line = "result " + std::string(member);
  for (const auto& value : values) line += " " + value;
  return line;
}

std::string PanelLine(const Control& control) {
  const KindProperties has = PropertiesOf(control.kind);
  std::string line = "panel " + control.name;
  auto add = [&line](std::string_view key, std::int64_t number) {
    line += " " + std::string(key) + "=" + std::to_string(number);
  };
  if (has.enabled) add("enabled", control.enabled ? 1 : 0);
  // Placed right after enabled, so a timer's line reads "enabled=… interval=…" as the help shows.
  if (control.kind == ControlKind::Timer) add("interval", control.interval);
  if (has.visible) add("visible", control.visible ? 1 : 0);
  if (has.value) add("value", control.value);
  if (has.position) {
    add("left", control.left);
    add("top", control.top);
  }
  // A tab control's text is the selected tab's caption. An index outside tabCaptions, such as -1
  // or 3 with three captions, prints text="".
  if (control.kind == ControlKind::TabControl) {
    add("tab", control.tab);
    const bool known = control.tab >= 0 && static_cast<std::size_t>(control.tab) < control.tabCaptions.size();
    line += " text=" + QuoteText(known ? control.tabCaptions[static_cast<std::size_t>(control.tab)] : "");
  } else if (has.text) {
    line += " text=" + QuoteText(control.text);
  }
  return line;
}

std::vector<std::string> ContextLines(const std::vector<ContextField>& fields) {
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  for (const ContextField& field : fields) {
    // bool is tested before the number branch, so true prints as "true" rather than 1. Every other
    // alternative falls to ResultNumber and must convert to std::int64_t.
    const std::string value = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            return ResultBoolean(v);
          } else if constexpr (std::is_same_v<T, float>) {
            return FloatText(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return ResultText(v);
          } else {
            return ResultNumber(v);
          }
        },
        field.value);
    lines.push_back("context " + field.name + " " + value);
  }
  return lines;
}

std::string DataFlashLine(int row, std::span<const std::uint8_t> bytes) {
  std::string line = "dataflash row " + std::to_string(row);
  for (const std::uint8_t byte : bytes) {
    line += ' ';
    line += HexByte(byte);
  }
  return line;
}

std::string MeasurementLine(const records::Measurement& m) {
  std::string value;
  // Any nonzero value counts as on, so 1 and 0.5 both print "on"; an unread mode prints "-".
  if (m.name == "calibration-mode") {
    value = m.value ? (*m.value != 0 ? "on" : "off") : "-";
  } else {
    value = Optional(m.value);
  }
  return "measurement " + m.name + " " + value + " " + Optional(m.low) + " " + Optional(m.high) + " " +
         (m.pass ? "pass" : "fail");
}

std::string RunLine(std::string_view dut, std::string_view station, std::string_view operatorName,
                    std::string_view gauge) {
  return "run dut=" + QuoteText(dut) + " station=" + QuoteText(station) + " operator=" + QuoteText(operatorName) +
         " gauge=" + QuoteText(gauge);
}

std::string DriftLine(const records::Drift& drift) {
  std::string ids;
  // The ids are joined with commas and no spaces, for example "a,b,c"; an empty list leaves
  // "records=" with nothing after it.
  for (const auto& id : drift.records) ids += (ids.empty() ? "" : ",") + id;
  return "drift name=" + QuoteText(drift.name) + " rule=" + std::string(records::Name(drift.rule)) + " records=" + ids;
}

}  // namespace kv::nbcal
