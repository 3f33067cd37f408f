// The log's note of the actual values a calibration used, read from the source lines the record keeps.
#include "instruments/actual_values_note.h"

#include <gtest/gtest.h>

namespace kv::instruments {
namespace {

// The source line a measured value keeps: quantity, number and unit, then the quoted driver,
// vendor, model, serial and time; the note takes all but the time, in that order.
const std::string kDmm =
    "measured voltage 4000.3 mV driver=\"scpi-dmm\" vendor=\"Agilent Technologies\" model=\"34405A\" "
    "serial=\"MY53010001\" time=\"2026-12-13T10:41:07.412Z\"";

// Traced through the cases: the note shows the box's own text (4000, not the measured 4000.3),
// indexes only temperature sensors, joins values with "; ", writes "(empty)" for an emptied box
// and is empty for no values.
TEST(ActualValuesNote, SaysOfEachValueWhetherItWasMeasuredAndByWhomOrTyped) {
  // Each case: the used values as box, text and source, and the whole note expected.
  const struct {
    const char* name;
    std::vector<UsedValue> values;
    const char* note;
  } cases[] = {
      {"none", {}, ""},
      {"measured", {{"txtVoltage(0)", "4000", kDmm}},
       "voltage 4000 mV measured (scpi-dmm Agilent Technologies 34405A MY53010001)"},
      {"typed", {{"txtActualCurrent", "-2000", "typed"}}, "current -2000 mA typed"},
      {"both sensors",
       {{"txtActualTemp(0)", "25.0", "typed"},
        {"txtActualTemp(1)", "30.0",
         "measured temperature1 30 C driver=\"sim\" vendor=\"kv61730cal\" model=\"simulated temperature1\" "
         "serial=\"sim-temperature1\" time=\"t\""}},
       "temperature 0 25.0 C typed; temperature 1 30.0 C measured (sim kv61730cal simulated temperature1 sim-temperature1)"},
      {"an emptied box", {{"txtVoltage(0)", "", "typed"}}, "voltage (empty) typed"},
  };
  // The case name goes with a failure so the failing row is known.
  for (const auto& c : cases) EXPECT_EQ(ActualValuesNote(c.values), c.note) << c.name;
}

}  // namespace
}  // namespace kv::instruments
