// A figure's statistics from each station's sums of its values: the one way a report that holds
// every value, one that keeps only sums, and one read from the sums the line's database keeps per
// day all come to the same figures, to the last digit. The sums are exact: each value is taken in
// steps of 0.0001 (the finest resolution of any figure: an F4 gain's four decimals) as an integer,
// so that sums added in any order, or per day and then joined, are the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/model/limit.h"
#include "records/model/station_sums.h"
#include "records/report/report.h"

namespace kv::records {

// A value's steps of 0.0001 (ties to even), or nothing for a value no figure can sum: not finite
// or beyond ±10^9.
inline constexpr double kStepsPerUnit = 1e4;
inline constexpr double kLargestSummed = 1e9;
std::optional<std::int64_t> StepsOf(double v);

// Adds the next value of one station's series, in time order.
void AddToSums(StationSums& sums, double v, const std::optional<Limit>& limit);
// Adds the exact sums of the values that follow `sums`' in time order (the next day's); the
// floating-point ones of a figure beyond the steps' range join only value by value.
void JoinLater(StationSums& sums, const StationSums& later);

// The mean and the short-term sigma (average moving range over d2) of one station's values: a
// run rule chart's centre line and sigma. No sigma below two values.
double MeanOf(const StationSums& sums);
std::optional<double> SigmaShortOf(const StationSums& sums);

// Each station's sums over `values` (in time order), `stations[i]` the ordinal of the station
// of values[i]: one StationSums per ordinal up to the highest, in ordinal order, unnamed.
std::vector<StationSums> SumsByStation(const std::vector<double>& values, const std::vector<std::uint32_t>& stations,
                                       const std::optional<Limit>& limit);

// n, mean, sd, min, max, the short-term sigma, and against the limit (when given) Cpk, Ppk and
// the values outside. A figure whose values are all equal has a standard deviation of 0. A figure
// with a value beyond the steps' range comes from the floating-point sums.
Figures FiguresFromSums(std::string name, bool measurement, const std::vector<StationSums>& stations,
                        const std::optional<Limit>& limit);

}  // namespace kv::records
