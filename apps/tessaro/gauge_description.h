// The status line's words for the gauge in use: the adapter, the gauge's bus address and the
// identity the control read at start-up.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "control/context_fields.h"

namespace kv {

// "Simulated gauge, address 0x0B: kv61730, firmware 0x0109, ..."; `context` is the control's
// (empty: no control loaded).
QString GaugeDescription(const std::string& adapter, const std::vector<ContextField>& context);

}  // namespace kv
