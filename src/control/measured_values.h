// Which measured values on the panel a calibration may still take: those read in the latest
// reading and not yet used by a calibration that wrote the offset they feed.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace kv {

// The measured values that the voltage and temperature calibration takes from the panel
// (the pack current calibration reads its current afresh).
enum class MeasuredQuantity { CellVoltage, InternalTemperature, ExternalTemperature };

enum class Freshness {
  NotRead,  // the latest reading did not read it (or there was none): its box holds an older value or "0"
  Fresh,    // read in the latest reading and not used since
  Used,     // already used by a calibration that wrote the offset it feeds
};

class MeasuredValues {
 public:
  // Start-up and the start of every reading: no box holds a value of the reading to come.
  void ForgetAll() { states_.fill(Freshness::NotRead); }
  // The latest reading read this value and showed it.
  void MarkRead(MeasuredQuantity quantity) { states_[Index(quantity)] = Freshness::Fresh; }
  // A calibration wrote the offset this value feeds (or may have: its row write was sent).
  void MarkUsed(MeasuredQuantity quantity) {
    if (states_[Index(quantity)] == Freshness::Fresh) states_[Index(quantity)] = Freshness::Used;
  }
  Freshness Of(MeasuredQuantity quantity) const { return states_[Index(quantity)]; }

 private:
  static std::size_t Index(MeasuredQuantity quantity) { return static_cast<std::size_t>(quantity); }
  std::array<Freshness, 3> states_{Freshness::NotRead, Freshness::NotRead, Freshness::NotRead};
};

// The refusal for a calibration that would take a value that is not fresh: names the
// quantity, says why, and says to read the device again.
std::string StaleMeasurementRefusal(MeasuredQuantity quantity, Freshness freshness);

}  // namespace kv
