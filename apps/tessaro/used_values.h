// The actual values a calibration button's calibration takes from the panel, as the Log dock
// shows them: each box's text and whether it was measured or typed.
#pragma once

#include <QString>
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

}  // namespace kv
