// The Log dock's note of measured and typed values.
#include "used_values.h"

#include "control/control_instance.h"
#include "instruments/actual_boxes.h"
#include "instruments/actual_values_note.h"

namespace kv {

QString UsedValuesNote(std::string_view button, const ControlInstance& control,
                       const std::vector<std::pair<std::string, std::string>>& sources) {
  const auto boxes = instruments::ActualBoxesUsedBy(button, [&control](std::string_view box) {
    const Control* c = control.FindControl(box);
    return c != nullptr && c->value != 0;
  });
  std::vector<instruments::UsedValue> used;
  for (const auto box : boxes) {
    const Control* c = control.FindControl(box);
    std::string source = "typed";
    for (const auto& [name, line] : sources) {
      if (name == box) source = line;
    }
    used.push_back({std::string(box), c != nullptr ? c->text : std::string(), source});
  }
  return QString::fromStdString(instruments::ActualValuesNote(used));
}

}  // namespace kv
