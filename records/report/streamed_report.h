// A report's figures and run rules from one walk of a store's rows, holding per group, figure and
// station only its sums, so that the memory it takes does not grow with the records: the text of
// `calrec report` over a year of the line. Each station's values wait for their chart's centre
// line and sigma in a temporary file, which the walk writes and the run rules read once.
//
// It comes to the same figures, to the last bit, as a report that holds every value: each
// station's values are summed in time order the same way, and the stations joined by name.
#pragma once

#include "records/model/record_store.h"
#include "records/report/report.h"

namespace kv::records {

// The figures and the run rules; no values and no record list for charts. GroupBy::Reference is
// not read from the report's rows. Throws std::runtime_error when the temporary file cannot be
// made or written ("cannot write the report's temporary file: ...").
// `runRuleDays` as for BuildReport.
Report StreamedReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits, int runRuleDays = 0);

}  // namespace kv::records
