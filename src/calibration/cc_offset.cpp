// Coulomb counter offset calibration.
#include "calibration/cc_offset.h"

#include "calibration/row_access.h"
#include "dataflash/calibration_row.h"
#include "formats/number_formats.h"
#include "gauge/cal_mode.h"

namespace kv {

namespace {
// Readings from -450 to -5 are accepted as a shorted, no-current offset; zero, positive or more
// negative readings mean current is flowing.
constexpr int kLowestRaw = -450;
constexpr int kHighestRaw = -5;
}  // namespace

std::int32_t CalibrateCcOffset(Gauge& gauge) {
  GaugeContext& ctx = gauge.context();
  if (ReadRawOffsetData(gauge) != 0) {
    gauge.messages().Show(
        "Error reading Raw CC Shorted Calibration Data. Please check connection with gas gauge. Calibration not "
        "completed.");
    return 1;
  }
  // The raw block carries the reading low byte first.
  const std::int16_t raw = JoinWord(ctx.rawCalData[3], ctx.rawCalData[2]);
  if (raw > kHighestRaw || raw < kLowestRaw) {
    gauge.messages().Show(
        "Current is flowing in sense resistor.  Please ensure no current is flowing. Coulomb Counter Offset "
        "Calibration will abort.");
    return 1;
  }
  // Scaled before the row is read, so an overflow throws before any Dataflash access; e.g. raw
  // -100 with 16 samples stores -1600.
  const std::int16_t offset = ToInt16Checked(static_cast<long long>(raw) * ctx.ccOffsetSamples);
  const WordBytes bytes = SplitWord(offset);
  // Only the two offset bytes are replaced; the rest of the row goes back as it was read.
  if (!ReadCalibrationRowOrRefuse(gauge, "Coulomb Counter Offset")) return 1;
  // The gauge keeps the constant high byte first.
  const std::size_t pos = ParameterPosition(ctx, param::kCoulombCounterOffset);
  ctx.rowBuffer[pos] = bytes.high;
  ctx.rowBuffer[pos + 1] = bytes.low;
  // A non-zero result from the write is reported to the operator as a possibly sealed device.
  if (WriteCalibrationRow(gauge) != 0) {
    gauge.messages().Show(
        "Error writing Coulomb Counter Offset Calibration values to Dataflash. Please ensure device is not sealed.");
    return 1;
  }
  return 0;
}

}  // namespace kv
