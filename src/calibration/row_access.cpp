// What the four calibrations share.
#include "calibration/row_access.h"

#include <string>

#include "dataflash/calibration_row.h"
#include "formats/number_text.h"
#include "platform/run_time_error.h"

namespace kv {

// at() throws std::out_of_range when the index is past the calibration class's parameters.
const CalibrationParameter& CalParameter(const GaugeContext& context, std::size_t index) {
  return context.calParams[kCalibrationClass].parameters.at(index);
}

std::size_t ParameterPosition(const GaugeContext& context, std::size_t index) {
  return ParameterRowPosition(CalParameter(context, index));
}

// Refuses rather than wraps: 40000 throws RunTimeError, while -32768 and 32767 pass unchanged.
std::int16_t ToInt16Checked(long long value) {
  if (value < -32768 || value > 32767) throw RunTimeError(kOverflowDescription);
  return static_cast<std::int16_t>(value);
}

// On failure the operator sees a message naming the calibration, and callers then return 1 without
// writing.
bool ReadCalibrationRowOrRefuse(Gauge& gauge, std::string_view calibrationName) {
  if (ReadCalibrationRow(gauge) == 0) return true;
  gauge.messages().Show("Unable to read calibration values from Dataflash. Please check communications with device. " +
                      std::string(calibrationName) + " Calibration will abort.");
  return false;
}

}  // namespace kv
