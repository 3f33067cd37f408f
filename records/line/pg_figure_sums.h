// The sums the line's database keeps per station, figure and UTC day, so that a report over a
// plant reads a row per station, figure and day in place of every value.
//
// Each figure's values are summed as whole steps of 0.0001 (as the report sums them, see
// records/report/figure_sums.h): their count, sum and sum of squares (numeric), min and max, the
// sum of the moving ranges between consecutive values in time order (record start, arrival, part
// seq), the first and the last value with their places, and the values that cannot be summed.
// An insert's statement trigger, owned by the schema's owner, adds each batch of new entries and
// measurements in the upload's own transaction: a batch that follows (or precedes) the day's
// values is joined by the ranges across the seam; one that lands amid them has that day summed
// afresh from its values. A station may insert records only: it can neither write the sums nor
// call what keeps them.
#pragma once

#include <string>
#include <vector>

#include "records/line/pg_connection.h"
#include "records/model/station_sums.h"

namespace kv::records {

// The schema step that makes the table, its triggers and functions, and fills the table from the
// records stored so far.
std::string FigureSumsStep();
// The schema step that counts the records per station, UTC day and outcome as they arrive (in
// `calrec.record_day_counts`, kept like the sums) and indexes the entries of kind restore.
std::string RecordCountsStep();

// A station, day and figure whose kept sums differ from those its values give now: both as the
// server writes them ("" when there are none).
struct FigureSumsMismatch {
  std::string station;
  std::string day;
  std::string figure;  // "measurement NAME" or the constant's name
  std::string kept;
  std::string fresh;
};

// The kept sums of the days from `firstDay` to `lastDay` (YYYY-MM-DD, both included; "" for no
// bound), of one station when `station` is not empty, in no particular order.
std::vector<FigureDaySums> ReadFigureDaySums(PgConnection& db, const std::string& firstDay, const std::string& lastDay,
                                             const std::string& station);

// The condition on `day` and `station` columns that ReadFigureDaySums applies, its parameters
// $1 to $3 the same three (unused ones compared with themselves, so that each has a type).
std::string DaysAndStation(const std::string& firstDay, const std::string& lastDay, const std::string& station);

// Sums every day afresh from the stored values (and counts the records per day afresh), in one
// transaction that holds uploads off; the number of station, figure and day rows kept. The
// schema's owner only.
long long RebuildFigureSums(PgConnection& db);

// The rows whose kept sums are not what the stored values give, read in one snapshot.
std::vector<FigureSumsMismatch> CheckFigureSums(PgConnection& db);

}  // namespace kv::records
