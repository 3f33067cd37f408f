// A measured value into its boxes, as every front end puts it there: the text each box takes, a
// reading too long for a box refused, and a failed measurement leaving its boxes empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "control/control_instance.h"
#include "instruments/instrument.h"
#include "instruments/role.h"

namespace kv::station_run {

// One reading for the actual value boxes of `role`: the text they take and where it came from.
struct BoxReading {
  instruments::Role role = instruments::Role::Voltage;
  double value = 0.0;
  std::string text;    // as the boxes take it
  std::string source;  // the role, the value with its unit and the instrument that measured it
  const instruments::Identity* who = nullptr;
};

// What one reading gave: the reading, or why it cannot go into its boxes.
struct Taken {
  BoxReading reading;
  std::string failure;  // "" when the reading fits every box of its role
};

// Reads `meter` once for `role` and checks the text against each of the role's boxes: a text
// longer than a box takes is refused ("current reads -12000 mA, more than actualCurrent takes").
// Throws instruments::InstrumentError as the meter does.
Taken TakeReading(instruments::Meter& meter, instruments::Role role, const ControlInstance& control);

// Called for each box a reading was typed into (`reading` set) or that was emptied (null).
using BoxChanged = std::function<void(std::string_view box, const BoxReading* reading)>;

// Types the reading into every box of its role.
void FillBoxes(ControlInstance& control, const BoxReading& reading, const BoxChanged& changed);

// A failed measurement: every box of `role` emptied, so no earlier or typed value stands in for it.
void EmptyBoxes(ControlInstance& control, instruments::Role role, const BoxChanged& changed);

}  // namespace kv::station_run
