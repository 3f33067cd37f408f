// The actual values a calibration used, in one line for the operator's log: each value as its box
// held it, and whether it was measured (by which instrument) or typed, read from the same source
// line the record keeps for the box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::instruments {

struct UsedValue {
  std::string box;     // txtVoltage(0), txtActualTemp(0), txtActualTemp(1), txtActualCurrent
  std::string text;    // the box's text
  std::string source;  // "typed", or "measured ROLE VALUE UNIT driver=\"…\" vendor=\"…\" …"
};

// "voltage 4000 mV measured (scpi-dmm Agilent Technologies 34405A MY53010001); temperature 0 25.0 C
// typed"; "" for none.
std::string ActualValuesNote(const std::vector<UsedValue>& values);

}  // namespace kv::instruments
