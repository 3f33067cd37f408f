// The actual values a calibration button's calibration takes from the panel, as the Log dock
// shows them: each box's text and whether it was measured or typed.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

class ControlInstance;

// `sources`: each actual value box with its source line, as the record keeps it ("typed" or
// "measured …"). Empty for a button whose calibration uses none.
QString UsedValuesNote(std::string_view button, const ControlInstance& control,
                       const std::vector<std::pair<std::string, std::string>>& sources);

// The actual value boxes the button's calibration takes, each typed in the C form ("25.0" under a
// decimal comma) turned through the control into the locale's form it reads: the panel takes
// both. Returns the boxes whose text neither form reads, named for the operator:
// `txtActualCurrent "25.x"`.
QStringList TakeEntriesInEitherForm(std::string_view button, ControlInstance& control);

// Beneath the control's "Invalid value entered!" box: which box it was.
QString UnreadableEntriesNote(const QStringList& boxes);

}  // namespace kv
