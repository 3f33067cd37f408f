// The statements the line's server answers a report's sums with (records/model/report_sums.h):
// the yield per group, and one walk of every value that sums each station's values per group
// and figure in time order and marks where the run rules are broken. The filter's clause and its
// parameters come first ($1 ...); the statement's own parameters follow, in the order below.
#pragma once

#include <string>
#include <string_view>

#include "records/line/pg_connection.h"
#include "records/model/report_sums.h"

namespace kv::records {

// Columns: all (bool), key, records, passed; the group of all records always among them.
std::string ReportYieldSql(GroupBy by, std::string_view recordsWhere);

// Parameters after the filter's: limit names (text[]), lows (float8[]), highs (float8[]); the
// kinds of entry (text[]) and for each the constant it adjusts (text[]), its type code (text[])
// and its byte position in the row (int[]); d2 (float8).
//
// One row for the last value of each station's values of a figure (the all group's sums) and
// of each station's values within a group (the group's), and one for each value where a run
// rule's window starts to break it or which is a point of such a window, in the order
// measurement, name, station, then time. Columns:
//   0 measurement  1 name  2 station  3 key  4 i (the value's place in its station's series,
//   from 1)  5 last of the station's series  6 last of the station's series within the group
//   7..14 the station's n, sum, shifted, squares, min, max, ranges, outside (StationSums)
//   15..22 the same within the group (null when not grouped)
//   23 the rules whose window starts here, 24 the rules this value is a point of: bit
//      rule * 2 + (below the centre line ? 1 : 0)
//   25 the record's id (with a point)  26 its start (milliseconds since the epoch)
std::string ReportSumsSql(GroupBy by, std::string_view recordsWhere, int firstParam);

// Which constants each kind of entry adjusts and where they lie in its as-left row, as the four
// array parameters the statement above takes after the limits: kinds, constant names, type
// codes, byte positions.
PgParams ConstantLayoutParams();

// The run rules' windows in the bits above, beyond 3 sigma first: a rule is broken by `count`
// of `window` values in a row beyond `sigmas` on one side (0: on that side at all).
struct RunRuleWindow {
  int count;
  int window;
  int sigmas;
};
inline constexpr RunRuleWindow kRunRuleWindows[] = {{1, 1, 3}, {2, 3, 2}, {4, 5, 1}, {8, 8, 0}};

}  // namespace kv::records
