// The report grouped by reference: for each reference instrument (by serial number) the figures of
// the constants calibrated from actual values it measured, and a "typed" group for those from
// typed values; the "all" group and the drift as the ungrouped report has them.
#pragma once

#include "records/report/report.h"

namespace kv::records {

Report BuildReferenceReport(RecordStore& store, const Filter& filter, const Limits& limits);

// The reference an entry's actual value came from, from its "source BOX" input: the instrument's
// serial number (vendor and model when it reports none), or "typed".
std::string ReferenceOf(std::string_view source);

}  // namespace kv::records
