// One station's sums of one figure's values, exact: what a report joins into a figure's
// statistics (records/report/figure_sums.h) and what the line's database keeps per day
// (records/line/pg_figure_sums.h). Each value counts as whole steps of 0.0001 (the finest
// resolution of any figure: an F4 gain's four decimals), so that sums added in any order, or per
// day and then joined, are the same numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/model/record.h"

namespace kv::records {

__extension__ typedef __int128 SumInt;  // room for the squares of 10^13 steps, many times over

// One station's values of one figure within one group (or one day of them), in steps.
struct StationSums {
  std::string station;
  std::int64_t n = 0;   // values summed
  SumInt sum = 0;
  SumInt squares = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  SumInt ranges = 0;    // |value - the one before|, within the station in time order: n - 1 of them
  std::int64_t first = 0;  // the first and the latest value in time order
  std::int64_t last = 0;
  std::int64_t outside = 0;  // values outside the figure's limits
  std::int64_t wild = 0;     // values beyond the steps' range (StepsOf gave nothing)
  // Every value in floating point, added in time order, for a figure with values beyond the
  // steps' range (gains of a garbled row): its figures then come from these, as they stand.
  struct Loose {
    double sum = 0;
    double shifted = 0;  // the values' distances from the first value, and their squares
    double squares = 0;
    double min = 0;
    double max = 0;
    double ranges = 0;
    double first = 0;
    double last = 0;
    bool operator==(const Loose&) const = default;
  };
  Loose loose;

  bool operator==(const StationSums&) const = default;
};

// One station's kept sums of one figure on one UTC day (`sums.station` is the station).
struct FigureDaySums {
  std::string day;  // YYYY-MM-DD, UTC
  bool measurement = false;
  std::string figure;
  StationSums sums;
};

// How many records of one station, UTC day and outcome there are: all of them, or the restores
// among them.
struct RecordDayCount {
  std::string station;
  std::string day;  // YYYY-MM-DD, UTC
  Outcome outcome = Outcome::Interrupted;
  bool restore = false;  // of the records with an entry of kind restore only
  std::int64_t count = 0;
};

// What a store keeps summed for a window's days (RecordStore::KeptSums): the figures' sums and the
// records counted per station and day, of whole days; and the start of the window's newest record.
struct KeptDaySums {
  std::vector<FigureDaySums> figures;
  std::vector<RecordDayCount> records;
  std::optional<TimePoint> newest;  // none: the window holds no record
};

}  // namespace kv::records
