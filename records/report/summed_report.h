// A report from the sums a store works out where the records are (RecordStore::SumReport), for
// a caller that reads figures only: no values, no record list for charts.
#pragma once

#include <optional>

#include "records/model/record_store.h"
#include "records/report/report.h"

namespace kv::records {

// The report `store` summed itself; nothing when it cannot, and the rows must be read.
std::optional<Report> SummedReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits);

}  // namespace kv::records
