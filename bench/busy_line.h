// Records as a busy line makes them, for the records and line-database benchmarks.
#pragma once

#include <functional>
#include <span>

#include "records/model/record.h"

namespace kv::records {

// `records` records over a year from 2025-01-01 (in the past, as the line takes only records
// started before its clock): four calibration entries (as-found and as-left
// calibration rows around the simulated gauge's row 0) and two verify measurements each, from
// `stations` stations and six operators; handed to `take` in batches of `batchSize`.
void GenerateBusyLine(int records, int stations, std::size_t batchSize,
                      const std::function<void(std::span<const Record>)>& take);

}  // namespace kv::records
