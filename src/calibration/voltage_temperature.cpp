// Voltage and temperature calibration.
#include "calibration/voltage_temperature.h"

#include <cmath>
#include <exception>

#include "calibration/row_access.h"
#include "dataflash/calibration_row.h"
#include "formats/number_formats.h"
#include "formats/number_text.h"
#include "dataflash/parameter_table.h"
#include "platform/run_time_error.h"

namespace kv {

namespace {

// Returns false (after its message) when the offset is out of range.
bool PatchTemperatureOffset(Gauge& gauge, double actual, double measured, std::size_t parameter, const char* refusal) {
  // The stored offset is read as text from the decoded calibration parameters, so
  // DecodeCalibrationRow must already have run on this row.
  GaugeContext& ctx = gauge.context();
  // ComputeTemperatureOffset can throw on 16-bit overflow; that exception is not caught here and
  // reaches the catch in CalibrateVoltageTemperature.
  const TemperatureOffset t = ComputeTemperatureOffset(actual, measured, TextToDouble(CalParameter(ctx, parameter).valueText));
  if (t.status != 0) {
    gauge.messages().Show(refusal);
    return false;
  }
  // Only the row buffer is patched here; nothing reaches the gauge until CommitCalibrationRow, so
  // a later refusal leaves the gauge's offsets unchanged.
  ctx.rowBuffer[ParameterPosition(ctx, parameter)] = t.newByte;
  return true;
}

}  // namespace

TemperatureOffset ComputeTemperatureOffset(double actual, double measured, double oldOffset) {
  // One degree of difference moves the offset by 10. Example: actual 25.0, measured 24.3, old
  // offset 3 gives about 7 + 3 = 10; actual 20, measured 26, old offset 0 gives -60.
  const double exact = (actual - measured) * 10.0 + oldOffset;
  const double rounded = std::nearbyint(exact);  // half to even
  // The range test is negated so that a NaN, which fails every comparison, also throws instead of
  // reaching the cast.
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) throw RunTimeError(kOverflowDescription);
  const auto v = static_cast<int>(rounded);
  // A value that fits 16 bits but not a signed byte gives status 1, which the caller turns into
  // its refusal message.
  if (v > kSignedByteMax || v < kSignedByteMin) return {1, 0};
  // This is the two's-complement byte: -60 becomes 196, -1 becomes 255 and -128 becomes 128.
  return {0, static_cast<std::uint8_t>(v >= 0 ? v : 256 + v)};
}

std::int32_t CalibrateVoltageTemperature(Gauge& gauge, Bool16& voltageSelected, Bool16& temperatureSelected,
                                         std::array<std::int16_t, 2>& cellVoltages,
                                         std::array<double, 10>& temperatures, bool* rowWriteSent) {
  GaugeContext& ctx = gauge.context();
  try {
    // A failed row read returns before any buffer is patched, and its message has already been
    // shown.
    if (!ReadCalibrationRowOrRefuse(gauge, "Voltage and Temperature")) return 1;
    // Decoding fills the parameter value texts that the CalParameter lookups below read.
    DecodeCalibrationRow(ctx);

    // Widening to long long stops the subtraction from wrapping before the check. Example: actual
    // 3700 and measured 3690 give 10 mV.
    const std::int16_t difference = ToInt16Checked(static_cast<long long>(cellVoltages[0]) - cellVoltages[1]);
    // The new offset is the old one plus the difference, so an old -5 with a difference of 10
    // gives 5. It is computed even when voltage is not selected, so an overflow here also ends a
    // temperature-only run through the catch.
    const std::int16_t voltageOffset =
        ToInt16Checked(static_cast<long long>(TextToInteger(CalParameter(ctx, param::kPackVoltageOffset).valueText)) +
                       difference);
    if (voltageSelected != kFalse) {
      // The pack voltage offset is a signed byte: a wrapped value would have the wrong sign.
      if (voltageOffset < kSignedByteMin || voltageOffset > kSignedByteMax) {
        gauge.messages().Show(
            "Voltage Correction beyond allowed range for Pack Voltage Offset.  Allowed range -128 to 127 mV. No "
            "calibration data written.");
        return 1;
      }
      // After the range check, the low byte of the 16-bit value is its signed-byte form: -3 is
      // stored as 0xFD.
      ctx.rowBuffer[ParameterPosition(ctx, param::kPackVoltageOffset)] = SplitWord(voltageOffset).low;
    }

    if (temperatureSelected != kFalse) {
      // Sensors are patched in turn. A refusal on the external sensor returns after the internal
      // one was patched, but only in the buffer, which is never written.
      if (temperatures[0] != kSensorNotSelected &&
          !PatchTemperatureOffset(gauge, temperatures[0], temperatures[5], param::kInternalTemperatureOffset,
                                  "Temperature Correction beyond allowed range for Internal Temperature Calibration.  "
                                  "Allowed range approximately plus or minus 12.7 deg K from default value of 0. No "
                                  "calibration data written.")) {
        return 1;
      }
      if (temperatures[1] != kSensorNotSelected &&
          !PatchTemperatureOffset(gauge, temperatures[1], temperatures[6], param::kExternalTemperatureOffset,
                                  "Temperature Correction beyond allowed range for External Temperature Sensor 1.  "
                                  "Allowed range approximately plus or minus 12.7 deg K from default value. No "
                                  "calibration data written.")) {
        return 1;
      }
    }

    // The flag is set before the commit, so a failed or thrown write still counts as possibly
    // sent.
    if (rowWriteSent != nullptr) *rowWriteSent = true;
    // Any non-zero commit result is reported as a write failure; the row may or may not have
    // changed on the gauge.
    if (CommitCalibrationRow(gauge) != 0) {
      gauge.messages().Show(
          "Unable to write new calibration values to Dataflash. Ensure device is not sealed. Please repeat this "
          "calibration.");
      return 1;
    }
    return 0;
  } catch (const std::exception&) {
    gauge.messages().Show("Error during Voltage and Temperature Calibration. Calibration not performed.");
    return 1;
  }
}

}  // namespace kv
