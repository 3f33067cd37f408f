// Which measured values a calibration may still take.
#include "control/measured_values.h"

namespace kv {

namespace {

// Gives the wording used in the refusal message. The switch has no default case, so a value
// outside the three enumerators falls through to "value".
const char* QuantityName(MeasuredQuantity quantity) {
  switch (quantity) {
    case MeasuredQuantity::CellVoltage:
      return "cell voltage";
    case MeasuredQuantity::InternalTemperature:
      return "internal temperature";
    case MeasuredQuantity::ExternalTemperature:
      return "external temperature";
  }
  return "value";
}

}  // namespace

// Any freshness other than Used takes the "could not be read" reason. For example, (CellVoltage,
// Used) gives "The measured cell voltage was already used by a calibration. Read the device again
// before calibrating. No calibration data written."
std::string StaleMeasurementRefusal(MeasuredQuantity quantity, Freshness freshness) {
  const std::string why = freshness == Freshness::Used ? " was already used by a calibration."
                                                       : " could not be read from the device.";
  return std::string("The measured ") + QuantityName(quantity) + why +
         " Read the device again before calibrating. No calibration data written.";
}

}  // namespace kv
