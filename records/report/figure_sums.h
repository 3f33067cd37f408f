// A figure's statistics from each station's sums of its values: the one way both a report that
// holds every value and one that keeps only sums come to the same figures. Stations are joined
// in the order given, each station's sums being its own in time order, so that the result does
// not depend on how the stations' values were interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/model/limit.h"
#include "records/report/report.h"

namespace kv::records {

// One station's values of one figure within one group, in time order.
struct StationSums {
  std::string station;
  std::int64_t n = 0;
  double sum = 0;      // added in time order
  // About the station's first value (which keeps a large level out of the squares): the values'
  // distances from it, and their squares, added in time order.
  double shifted = 0;
  double squares = 0;
  double min = 0;
  double max = 0;
  double ranges = 0;   // |value - the one before|, added in time order: n - 1 of them
  std::int64_t outside = 0;  // values outside the figure's limits
};

// Adds the next value of one station's series, in time order, to its sums; `first` and `last`
// keep the series' first and latest value for the sums that stand on them.
void AddToSums(StationSums& sums, double& first, double& last, double v, const std::optional<Limit>& limit);

// Each station's sums over `values` (in time order), `stations[i]` the ordinal of the station
// of values[i]: one StationSums per ordinal up to the highest, in ordinal order, unnamed.
std::vector<StationSums> SumsByStation(const std::vector<double>& values, const std::vector<std::uint32_t>& stations,
                                       const std::optional<Limit>& limit);

// n, mean, sd, min, max, the short-term sigma, and against the limit (when given) Cpk, Ppk and
// the values outside. A figure whose values are all equal has a standard deviation of 0.
Figures FiguresFromSums(std::string name, bool measurement, const std::vector<StationSums>& stations,
                        const std::optional<Limit>& limit);

}  // namespace kv::records
