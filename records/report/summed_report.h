// The text report of a store that keeps each station's sums per figure and UTC day (the line's
// database): the figures of the window's whole days from the kept sums, the values only of the
// days that need them (the window's partial first and last day, the days of the run rules'
// recent window, and with limits the days whose values reach a limit, which the count outside
// needs), the yield from the records counted per station and day. Its text is the walk's
// (StreamedReport) to the last digit: each station's sums are joined day by day in time order.
#pragma once

#include <optional>

#include "records/model/record_store.h"
#include "records/report/report.h"

namespace kv::records {

// Nothing when the sums cannot give the report, which is then walked: a store that keeps none;
// a filter by DUT, operator or outcome, or grouping by operator or reference (the sums are per
// station and day only); every value judged by the run rules (`runRuleDays` 0); a figure with a
// value beyond the steps' range in the window (its figures come from the values as they stand).
std::optional<Report> SummedReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits,
                                   int runRuleDays);

}  // namespace kv::records
