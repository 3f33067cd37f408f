// Board offset calibration.
#include "calibration/board_offset.h"

#include "calibration/row_access.h"
#include "dataflash/calibration_row.h"
#include "formats/number_formats.h"
#include "formats/number_text.h"
#include "dataflash/parameter_table.h"
#include "gauge/cal_mode.h"

namespace kv {

namespace {
// Raw zero-current readings beyond ±300 are taken as real current flowing rather than board
// offset, and abort the calibration.
constexpr int kLargestRaw = 300;
}  // namespace

std::int32_t CalibrateBoardOffset(Gauge& gauge) {
  GaugeContext& ctx = gauge.context();
  if (EnterRawCalibrationOutput(gauge) != 0) {
    gauge.messages().Show("Device is not in raw cal mode before calibrating board offset.");
    return 1;
  }
  // The raw reading is captured before the calibration row is read; rawCalData[2] is its low byte
  // and rawCalData[3] its high byte.
  const std::int16_t raw = JoinWord(ctx.rawCalData[3], ctx.rawCalData[2]);
  if (!ReadCalibrationRowOrRefuse(gauge, "Board Offset")) return 1;
  DecodeCalibrationRow(ctx);
  const std::int16_t stored = TextToInteger(CalParameter(ctx, param::kCoulombCounterOffset).valueText);
  if (raw > kLargestRaw || raw < -kLargestRaw) {
    gauge.messages().Show(
        "A large amount of current is flowing. This calibration is for board offset only. Board Offset Calibration "
        "will abort.");
    return 1;
  }
  // Scaling goes through ToInt16Checked, which throws past the int16 range; e.g. raw -20 with 64
  // samples gives -1280, and a stored offset of -1300 leaves 20.
  const long long value = static_cast<long long>(ToInt16Checked(static_cast<long long>(raw) * ctx.ccOffsetSamples)) -
                          stored;
  // The board offset is a signed byte: a value outside it would reach the gauge wrapped, with the wrong sign.
  if (value < kSignedByteMin || value > kSignedByteMax) {
    gauge.messages().Show(
        "Board Offset Correction beyond allowed range.  Allowed range -128 to 127. No calibration data written.");
    return 1;
  }
  // Only the low byte is written: after the range check, that byte alone holds the value in two's
  // complement.
  ctx.rowBuffer[ParameterPosition(ctx, param::kBoardOffset)] = SplitWord(static_cast<std::int16_t>(value)).low;
  if (WriteCalibrationRow(gauge) != 0) {
    gauge.messages().Show(
        "Error writing Board Offset Calibration values to Dataflash. Please ensure part is not sealed.");
    return 1;
  }
  return 0;
}

}  // namespace kv
