// A measured value into its boxes.
#include "station_run/measured_boxes.h"

#include "control/panel.h"
#include "instruments/actual_boxes.h"

namespace kv::station_run {

// Reads the meter once and formats one text for all of the role's boxes. The failure names the
// first box whose positive maxLength is shorter than that text. The reading is returned even when
// it has a failure.
Taken TakeReading(instruments::Meter& meter, instruments::Role role, const ControlInstance& control) {
  const instruments::Reading reading = meter.Read();
  Taken taken;
  taken.reading.role = role;
  taken.reading.value = reading.value;
  taken.reading.text = instruments::BoxText(role, reading.value);
  taken.reading.source = instruments::SourceText(role, reading, meter.Who());
  taken.reading.who = &meter.Who();
  for (const auto box : instruments::BoxesOf(role)) {
    const Control* c = control.FindControl(box);
    // A box that is not found, or has a maxLength of 0, sets no limit here.
    if (c != nullptr && c->maxLength > 0 && TextLength(taken.reading.text) > static_cast<std::size_t>(c->maxLength)) {
      taken.failure = std::string(instruments::RoleName(role)) + " reads " + instruments::DecimalText(reading.value) +
                      " " + std::string(instruments::RoleUnit(role)) + ", more than " + std::string(box) + " takes";
      break;
    }
  }
  return taken;
}

// Types the same text into each box of the role, in the order BoxesOf gives, and tells `changed`
// about each one with the reading.
void FillBoxes(ControlInstance& control, const BoxReading& reading, const BoxChanged& changed) {
  for (const auto box : instruments::BoxesOf(reading.role)) {
    control.TypeText(box, reading.text);
    if (changed) changed(box, &reading);
  }
}

// Empties each box of the role and tells `changed` with a null reading.
void EmptyBoxes(ControlInstance& control, instruments::Role role, const BoxChanged& changed) {
  for (const auto box : instruments::BoxesOf(role)) {
    control.TypeText(box, "");
    if (changed) changed(box, nullptr);
  }
}

}  // namespace kv::station_run
