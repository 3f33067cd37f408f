// The headless driver's output lines: one event per line, texts escaped C-style so a line never breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/context_fields.h"
#include "control/panel.h"
#include "formats/escaped_text.h"
#include "platform/message_boxes.h"
#include "records/report/report.h"

namespace kv::nbcal {

// A value of a result or context line: texts quoted, numbers in decimal, Booleans true/false.
std::string ResultText(std::string_view text);
std::string ResultNumber(std::int64_t number);
std::string ResultBoolean(bool value);

// message <title>|<icon>|<text>
std::string MessageLine(std::string_view title, MessageIcon icon, std::string_view text);
// result <member> [<value> ...]; no values for a member without a result.
std::string ResultLine(std::string_view member, const std::vector<std::string>& values);
// panel <name> ...: only the properties the control's kind has, text last.
std::string PanelLine(const Control& control);
// context <field> <value>, one line per field, in the list's order.
std::vector<std::string> ContextLines(const std::vector<ContextField>& fields);
// One checked value of a verify step, as a record of the run keeps it.
struct Measurement {
  std::string name;              // voltage, temp0, temp1, current, calibration-mode
  std::optional<double> value;   // none: it could not be read; calibration-mode: 1 on, 0 off
  std::optional<double> low;     // none for calibration-mode
  std::optional<double> high;
  bool pass = false;
};

// measurement <name> <value> <low> <high> pass|fail; numbers in their shortest form, "-" for none,
// calibration mode as on/off.
std::string MeasurementLine(const Measurement& m);
// run dut="…" station="…" operator="…" gauge="…"
std::string RunLine(std::string_view dut, std::string_view station, std::string_view operatorName,
                    std::string_view gauge);

// drift name="…" rule=RULE records=ID,ID,…: a run rule the station's newest records break.
std::string DriftLine(const records::Drift& drift);

// dataflash row <n> <32 bytes as %02X separated by spaces>
std::string DataFlashLine(int row, std::span<const std::uint8_t> bytes);

}  // namespace kv::nbcal
