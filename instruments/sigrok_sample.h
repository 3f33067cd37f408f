// One analog sample as libsigrok delivers it, and whether it is a reading a role may use: the
// quantity, its unit and its AC/DC flags as the driver reports them, and no overload.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <libsigrokcxx/libsigrokcxx.hpp>

#include "role.h"

namespace kv::instruments {

struct Sample {
  float value = 0.0F;
  const sigrok::Quantity* quantity = nullptr;
  const sigrok::Unit* unit = nullptr;
  std::vector<const sigrok::QuantityFlag*> flags;
  // The digits the driver reports the value with: after the decimal point when positive, before
  // it when negative, in the instrument's unit (+3.9987E+00 V on a 5-digit scale: 5); none: as
  // many as the float carries.
  std::optional<int> digits;
};

// Why the sample is no reading for `role`, in the operator's words ("it measures TEMPERATURE in
// FAHRENHEIT, not degrees Celsius", "it is overloaded (out of range)"); nothing when it is one.
std::optional<std::string> Untrusted(Role role, const Sample& sample);

// The sample in the role's panel unit (mV, C, mA), with the digits the driver reports and no
// more than its float carries: +3.9987E+00 V is 3998.7 mV, not 3998.699903488159.
double PanelValue(Role role, const Sample& sample);

}  // namespace kv::instruments
