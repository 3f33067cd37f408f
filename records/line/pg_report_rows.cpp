// The server's report sums, read.
#include "records/line/pg_report_rows.h"

#include <algorithm>
#include <charconv>

#include "records/line/pg_report_sql.h"

namespace kv::records {

namespace {

// Parses the column's text as a signed integer; text that does not parse leaves 0.
std::int64_t Int(const PgResult& r, int row, int column) {
  std::int64_t value = 0;
  const std::string_view text = r.text(row, column);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The server writes a double's shortest exact text, which reads back to the same double.
double Double(const PgResult& r, int row, int column) {
  // A null reads as 0, as the group columns 15 to 22 are when the report is not grouped.
  if (r.isNull(row, column)) return 0;
  double value = 0;
  const std::string_view text = r.text(row, column);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The server writes a boolean as "t" or "f".
bool Bool(const PgResult& r, int row, int column) { return r.text(row, column) == "t"; }

// Reads StationSums from eight consecutive columns starting at `first`: 7 for the station's whole
// series, 15 for its part within a group; the station always comes from column 2.
StationSums SumsAt(const PgResult& r, int row, int first) {
  StationSums s;
  s.station = std::string(r.text(row, 2));
  s.n = Int(r, row, first);
  s.sum = Double(r, row, first + 1);
  s.shifted = Double(r, row, first + 2);
  s.squares = Double(r, row, first + 3);
  s.min = Double(r, row, first + 4);
  s.max = Double(r, row, first + 5);
  s.ranges = Double(r, row, first + 6);
  s.outside = Int(r, row, first + 7);
  return s;
}

}  // namespace

void PgReportRows::AddGroups(const PgResult& r) {
  for (int row = 0; row < r.rows(); ++row) {
    sums_.groups.push_back({Bool(r, row, 0), std::string(r.text(row, 1)), static_cast<int>(Int(r, row, 2)),
                            static_cast<int>(Int(r, row, 3))});
  }
}

// Rows arrive ordered by measurement, name, station and place, so a change in any of the three
// ends the previous chain; its breaks are written out before the new chain starts with every side
// cleared.
void PgReportRows::Add(const PgResult& r, int row) {
  const bool measurement = Bool(r, row, 0);
  const std::string_view name = r.text(row, 1), station = r.text(row, 2);
  if (!inChain_ || chain_.measurement != measurement || chain_.name != name || chain_.station != station) {
    if (inChain_) FinishChain();
    chain_ = {measurement, std::string(name), std::string(station), {}};
    inChain_ = true;
  }
  // The map's key puts `!all` first, so Finish emits every all-records figure before any group's,
  // and the groups in byte order of their keys.
  auto figureOf = [&](bool all, std::string key) -> FigureSums& {
    FigureSums& f = figures_[{!all, key, measurement, std::string(name)}];
    f.all = all;
    f.key = std::move(key);
    f.name = name;
    f.measurement = measurement;
    return f;
  };
  // Column 5 marks the station's last value, so each station is added once to a figure.
  if (Bool(r, row, 5)) figureOf(true, {}).stations.push_back(SumsAt(r, row, 7));
  if (Bool(r, row, 6) && by_ != GroupBy::None) {
    figureOf(false, std::string(r.text(row, 3))).stations.push_back(SumsAt(r, row, 15));
  }

  // A row with neither bit set is only there for its sums.
  const std::int64_t fires = Int(r, row, 23), points = Int(r, row, 24);
  if (fires == 0 && points == 0) return;
  const std::int64_t i = Int(r, row, 4);
  for (std::size_t rule = 0; rule < chain_.rules.size(); ++rule) {
    for (std::size_t below = 0; below < 2; ++below) {
      // For example, rule 2 below the centre line is bit 5.
      const int bit = static_cast<int>(rule * 2 + below);
      Side& side = chain_.rules[rule][below];
      // A window that starts where the last one of the break is still open joins that break.
      if ((fires >> bit & 1) != 0) {
        // Rule 1 has a window of 3: a window firing at i = 4 sets the end to 7, one at 6 joins
        // that break, and one at 7 starts a new break and drops the old points.
        if (!side.open || i >= side.openEnd) {
          ++side.breaks;
          side.open = true;
          side.first = i;
          side.points.clear();
        }
        side.openEnd = i + kRunRuleWindows[rule].window;
      }
      if ((points >> bit & 1) != 0) side.points.emplace_back(std::string(r.text(row, 25)), Int(r, row, 26));
    }
  }
}

void PgReportRows::FinishChain() {
  for (std::size_t rule = 0; rule < chain_.rules.size(); ++rule) {
    const auto& [above, below] = chain_.rules[rule];
    if (above.breaks + below.breaks == 0) continue;
    // The newest break of either side: the one whose first window starts later.
    const Side& newest = !below.open || (above.open && above.first > below.first) ? above : below;
    RuleBreaks found{chain_.station, chain_.name, chain_.measurement, static_cast<int>(rule),
                     above.breaks + below.breaks, {}, 0};
    for (const auto& [id, started] : newest.points) {
      // Drops an id only when the point just before it had the same one.
      if (found.records.empty() || found.records.back() != id) found.records.push_back(id);
      found.last = std::max(found.last, started);
    }
    sums_.rules.push_back(std::move(found));
  }
}

// Flushes the open chain, then moves the figures out in the map's order.
ReportSums PgReportRows::Finish() {
  if (inChain_) FinishChain();
  inChain_ = false;
  for (auto& [key, figure] : figures_) sums_.figures.push_back(std::move(figure));
  figures_.clear();
  return std::move(sums_);
}

}  // namespace kv::records
