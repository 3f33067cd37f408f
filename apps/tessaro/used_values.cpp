// The Log dock's note of measured and typed values.
#include "used_values.h"

#include "control/control_instance.h"
#include "formats/number_text.h"
#include "instruments/actual_boxes.h"
#include "instruments/actual_values_note.h"

namespace kv {

// A box counts as used when the control exists and its value is nonzero. Each used box is noted
// with its text in the C number form and its source line.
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
    // A box missing from `sources` stays "typed". When a name repeats, the last matching line
    // wins.
    for (const auto& [name, line] : sources) {
      if (name == box) source = line;
    }
    // A box with no control gets an empty text.
    used.push_back({std::string(box), c != nullptr ? CNumberText(c->text) : std::string(), source});
  }
  return QString::fromStdString(instruments::ActualValuesNote(used));
}

namespace {

// Uses the same predicate as UsedValuesNote, so both functions pick the same boxes.
std::vector<std::string_view> BoxesTaken(std::string_view button, const ControlInstance& control) {
  return instruments::ActualBoxesUsedBy(button, [&control](std::string_view box) {
    const Control* c = control.FindControl(box);
    return c != nullptr && c->value != 0;
  });
}

}  // namespace

// For each taken box, the text is rewritten into the locale form through TypeText, but only when
// that form differs. A box is reported when its locale form does not read as a number. Boxes whose
// control is missing are skipped silently.
QStringList TakeEntriesInEitherForm(std::string_view button, ControlInstance& control) {
  QStringList unreadable;
  for (const auto box : BoxesTaken(button, control)) {
    const Control* c = control.FindControl(box);
    if (c == nullptr) continue;
    const std::string local = LocaleNumberText(c->text);
    if (local != c->text) control.TypeText(box, local);
    if (!ReadsAsNumber(local)) {
      unreadable.append(QStringLiteral("%1 \"%2\"").arg(QString::fromUtf8(box.data(), static_cast<int>(box.size())),
                                                         QString::fromStdString(c->text)));
    }
  }
  return unreadable;
}

// An empty list gives an empty note. Two boxes give, for example, `Not a number: a "x", b "y".`
QString UnreadableEntriesNote(const QStringList& boxes) {
  if (boxes.isEmpty()) return {};
  return QStringLiteral("Not a number: %1.").arg(boxes.join(QStringLiteral(", ")));
}

}  // namespace kv
