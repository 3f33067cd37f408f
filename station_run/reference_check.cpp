// The register of references at a calibration's click.
#include "station_run/reference_check.h"

#include "instruments/actual_boxes.h"

namespace kv::station_run {

std::string ReferenceRefusal(std::string_view button, const ControlInstance& control, const MeasuredBy& measuredBy,
                             const std::vector<records::Reference>& references) {
  // The predicate gives, for each box, whether its control exists and holds a nonzero value.
  const std::vector<std::string_view> boxes = instruments::ActualBoxesUsedBy(button, [&control](std::string_view box) {
    const Control* c = control.FindControl(box);
    return c != nullptr && c->value != 0;
  });
  const std::string today = records::TodayUtc();
  for (const auto box : boxes) {
    const instruments::Identity* who = measuredBy(box);
    // A typed value has no instrument, so the register has nothing to check for that box.
    if (who == nullptr) continue;
    // The register is asked with this full name and with the serial alone, against today's UTC
    // date. The first box whose instrument is refused ends the loop and names itself in the text.
    const std::string name = who->vendor + " " + who->model + " " + who->serial + " (" + who->driver + ")";
    if (auto why = records::ReferenceRefusal(references, name, who->serial, today)) {
      return "calibration refused: " + *why + "; " + std::string(box) + " was measured with it";
    }
  }
  // Empty when every measured box passed, or when no box was measured.
  return {};
}

}  // namespace kv::station_run
