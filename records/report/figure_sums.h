// A figure's statistics from each station's sums of its values (records/model/report_sums.h):
// the one way both a report that reads every value and one a store summed come to the same
// figures. Stations are joined in the order given, each station's sums being its own in time
// order, so that the result does not depend on how the stations' values were interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/model/limit.h"
#include "records/model/report_sums.h"
#include "records/report/report.h"

namespace kv::records {

// Each station's sums over `values` (in time order), `stations[i]` the ordinal of the station
// of values[i]: one StationSums per ordinal up to the highest, in ordinal order, unnamed.
std::vector<StationSums> SumsByStation(const std::vector<double>& values, const std::vector<std::uint32_t>& stations,
                                       const std::optional<Limit>& limit);

// n, mean, sd, min, max, the short-term sigma, and against the limit (when given) Cpk, Ppk and
// the values outside. A figure whose values are all equal has a standard deviation of 0.
Figures FiguresFromSums(std::string name, bool measurement, const std::vector<StationSums>& stations,
                        const std::optional<Limit>& limit);

}  // namespace kv::records
