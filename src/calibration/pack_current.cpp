// Pack current calibration.
#include "calibration/pack_current.h"

#include <cmath>
#include <optional>

#include "calibration/row_access.h"
#include "dataflash/calibration_row.h"
#include "formats/number_formats.h"
#include "formats/number_text.h"
#include "dataflash/parameter_table.h"
#include "gauge/host_ops.h"

namespace kv {

namespace {

constexpr double kSmallestMeasuredMa = 0.005;
constexpr double kLargestValidGain = 1E+15;  // an erased gain (FF FF FF FF) reads above it

// Puts the four bytes of an eight-digit F4 text at `pos`, first byte first.
void PatchF4(GaugeContext& ctx, std::size_t pos, const std::string& hex) {
  for (std::size_t i = 0; i < 4; ++i) {
    ctx.rowBuffer[pos + i] = static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  }
}

}  // namespace

std::int32_t CalibratePackCurrent(Gauge& gauge, std::string& actualCurrentText) {
  GaugeContext& ctx = gauge.context();
  std::int16_t word = 0;
  if (gauge.link().ReadSMBusWord_(cmd::kCurrent, word, ctx.targetAddress) != 0) {
    gauge.messages().Show(
        "Unable to read current attempting current calibration. Current calibration was not performed.");
    return 1;
  }
  const double measured = word;
  if (!ReadCalibrationRowOrRefuse(gauge, "Pack Current")) return 1;
  DecodeCalibrationRow(ctx);
  const double oldGain = TextToDouble(CalParameter(ctx, param::kCcSenseResistorGain).valueText);
  const double actual = TextToDouble(actualCurrentText);
  if (-kSmallestMeasuredMa < measured && measured < kSmallestMeasuredMa) {
    gauge.messages().Show("Please source or sink current. Measured current is low.");
    return 1;
  }
  // A ratio below zero would store a negative gain: the gauge would report every current with the wrong sign.
  if ((actual < 0) != (measured < 0)) {
    gauge.messages().Show(
        "Actual current entered has the opposite sign to the measured current. Please check the sign of the value "
        "entered. Current calibration was not performed.");
    return 1;
  }
  const double newGain = actual * oldGain / measured;
  // A valid stored gain changes by a bounded factor on a working bench: a much larger change
  // means the load was off or the entry is wrong, and would leave the gauge reading nonsense.
  // An erased or unrepresentable stored gain gives no yardstick.
  const bool oldGainValid = std::isfinite(oldGain) && oldGain > 0 && EncodeF4Hex(oldGain).has_value() &&
                            oldGain < kLargestValidGain;
  const double factor = ctx.maxGainChange;
  if (oldGainValid && (newGain > oldGain * factor || newGain < oldGain / factor)) {
    gauge.messages().Show("The new Sense Resistor gain differs from the stored gain by more than a factor of " +
                          FormatNumber(factor) +
                          ". Please check the actual current entered and that current is flowing. Current "
                          "calibration was not performed.");
    return 1;
  }
  const double capacityGain = newGain * kCapacityGainFactor;
  const std::optional<std::string> capacityText = EncodeF4Hex(capacityGain);
  const std::optional<std::string> gainText = EncodeF4Hex(newGain);
  if (!capacityText || !gainText) {
    gauge.messages().Show(
        "The new Sense Resistor gain cannot be stored in Dataflash. Please check the actual current entered. "
        "Current calibration was not performed.");
    return 1;
  }
  PatchF4(ctx, ParameterPosition(ctx, param::kCcSenseResistorGain), *gainText);
  PatchF4(ctx, ParameterPosition(ctx, param::kCapacityGain), *capacityText);
  if (CommitCalibrationRow(gauge) != 0) {
    gauge.messages().Show("Error writing Sense Resistor values to Dataflash. Please ensure device is not sealed.");
    return 1;
  }
  return 0;
}

}  // namespace kv
