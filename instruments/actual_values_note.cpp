// The log's note of measured and typed values.
#include "actual_values_note.h"

#include "control/panel.h"
#include "formats/escaped_text.h"

namespace kv::instruments {

namespace {

// The name and unit the note gives a box's value; a box not listed here keeps its own identifier
// as its name and gets no unit.
struct BoxInfo {
  std::string_view box;
  std::string_view name;
  std::string_view unit;
};
constexpr BoxInfo kBoxes[] = {{ctl::kActualVoltage, "voltage", "mV"},
                              {ctl::kActualTemp0, "temperature 0", "C"},
                              {ctl::kActualTemp1, "temperature 1", "C"},
                              {ctl::kActualCurrent, "current", "mA"}};

}  // namespace

std::string ActualValuesNote(const std::vector<UsedValue>& values) {
  std::string note;
  for (const UsedValue& v : values) {
    std::string_view name = v.box;
    std::string_view unit;
    for (const BoxInfo& info : kBoxes) {
      if (info.box == v.box) {
        name = info.name;
        unit = info.unit;
      }
    }
    if (!note.empty()) note += "; ";
    // An empty box shows "(empty)", and the unit is then left out, e.g. "current (empty) typed".
    note += std::string(name) + " " + (v.text.empty() ? "(empty)" : v.text);
    if (!unit.empty() && !v.text.empty()) note += " " + std::string(unit);
    // Any source that does not start with "measured ", an empty one included, counts as typed.
    if (v.source.rfind("measured ", 0) != 0) {
      note += " typed";
      continue;
    }
    // The instrument is its driver followed by whichever of vendor, model and serial are not
    // empty, joined by spaces.
    std::string who = QuotedField(v.source, "driver");
    for (const char* key : {"vendor", "model", "serial"}) {
      const std::string field = QuotedField(v.source, key);
      if (!field.empty()) who += " " + field;
    }
    note += " measured (" + who + ")";
  }
  return note;
}

}  // namespace kv::instruments
