// A report from the sums a store keeps per day, reading values only where the sums fall short.
#include "records/report/summed_report.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/model/constants.h"
#include "records/report/figure_sums.h"
#include "records/report/run_rule_watch.h"

namespace kv::records {

namespace {

constexpr TimePoint kDayMs = 24LL * 3600 * 1000;
constexpr TimePoint kNoEnd = std::numeric_limits<TimePoint>::max();

TimePoint DayStart(TimePoint t) { return (t / kDayMs - (t % kDayMs < 0 ? 1 : 0)) * kDayMs; }
std::string DayOf(TimePoint t) { return FormatTime(t).substr(0, 10); }

// A figure as the report orders it: constants in table order, then measurements by name.
struct FigureKey {
  bool measurement = false;
  std::size_t constant = 0;  // a constant's index in the table
  std::string name;
  auto operator<=>(const FigureKey& other) const {
    return std::tie(measurement, constant, name) <=> std::tie(other.measurement, other.constant, other.name);
  }
  bool operator==(const FigureKey&) const = default;
};

// Each figure's sums per station (by name) and day, in day order.
using DaySums = std::map<FigureKey, std::map<std::string, std::map<std::string, StationSums>>>;

// Which figure a kept row sums; nothing for a constant this build does not know.
std::optional<FigureKey> KeyOf(const FigureDaySums& row) {
  if (row.measurement) return FigureKey{true, 0, row.figure};
  const auto& names = ConstantNames();
  for (std::size_t i = 0; i < kConstantCount; ++i) {
    if (names[i] == row.figure) return FigureKey{false, i, row.figure};
  }
  return std::nullopt;
}

// True when every value the sums hold lies within the limit, by a step's margin: a value's steps
// are rounded, the comparison with the limit is the value's own.
bool SafelyInside(const StationSums& s, const Limit& limit) {
  return static_cast<double>(s.min - 1) / kStepsPerUnit >= limit.low &&
         static_cast<double>(s.max + 1) / kStepsPerUnit <= limit.high;
}

// The spans of time [from, to) whose values are read, within the window: merged, in time order.
class ReadSpans {
 public:
  ReadSpans(const Filter& filter) : since_(filter.since.value_or(std::numeric_limits<TimePoint>::min())),
                                    until_(filter.until.value_or(kNoEnd)) {}

  void Add(TimePoint from, TimePoint to) {
    from = std::max(from, since_);
    to = std::min(to, until_);
    if (from < to) spans_.emplace_back(from, to);
  }
  void AddDay(TimePoint t) { Add(DayStart(t), DayStart(t) + kDayMs); }

  std::vector<std::pair<TimePoint, TimePoint>> Merged() const {
    std::vector<std::pair<TimePoint, TimePoint>> sorted = spans_;
    std::ranges::sort(sorted);
    std::vector<std::pair<TimePoint, TimePoint>> merged;
    for (const auto& span : sorted) {
      if (!merged.empty() && span.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, span.second);
      } else {
        merged.push_back(span);
      }
    }
    return merged;
  }

 private:
  TimePoint since_;
  TimePoint until_;
  std::vector<std::pair<TimePoint, TimePoint>> spans_;
};

// The values of the spans read: their sums per figure, station and day, and the points the run
// rules judge, in time order.
class SpanReader {
 public:
  SpanReader(const Limits& limits, TimePoint judgedFrom) : limits_(limits), judgedFrom_(judgedFrom) {}

  void Read(RecordStore& store, const Filter& filter, const std::vector<std::pair<TimePoint, TimePoint>>& spans) {
    ReportRows rows;
    rows.head = [this](const RecordFacts& r) { counts_[{std::string(r.station), DayOf(r.started)}].Add(r); };
    rows.adjusted = [this](const RecordFacts& r, EntryKind kind, const Row& asLeft) {
      for (const std::size_t i : AdjustedConstants(kind)) {
        Add(r, FigureKey{false, i, ConstantNames()[i]}, ConstantValue(asLeft, i));
      }
    };
    rows.measured = [this](const RecordFacts& r, std::string_view name, double value) {
      Add(r, FigureKey{true, 0, std::string(name)}, value);
    };
    for (const auto& [from, to] : spans) {
      Filter span;
      span.station = filter.station;
      span.since = from;
      if (to != kNoEnd) span.until = to;
      store.ForEachReportRow(span, rows);
    }
  }

  DaySums& sums() { return sums_; }
  // The yield counts of the records read, per station and day.
  std::map<std::pair<std::string, std::string>, YieldCounts>& counts() { return counts_; }

  // A value the run rules judge: its series (figure and station), its record.
  struct Point {
    const std::string* station;  // its key in sums(): one per figure and station
    std::size_t record;  // an index into records()
    double value;
  };
  const std::vector<Point>& points() const { return points_; }
  const std::vector<std::pair<std::string, TimePoint>>& records() const { return records_; }

 private:
  void Add(const RecordFacts& r, const FigureKey& figure, double v) {
    const auto limit = limits_.find(figure.name);
    auto& stations = sums_[figure];
    auto& [station, days] = *stations.try_emplace(std::string(r.station)).first;
    StationSums& day = days[DayOf(r.started)];
    day.station = station;
    AddToSums(day, v, limit == limits_.end() ? std::nullopt : std::optional<Limit>(limit->second));
    if (r.started < judgedFrom_) return;
    if (records_.empty() || records_.back().first != r.id) records_.emplace_back(std::string(r.id), r.started);
    points_.push_back({&station, records_.size() - 1, v});
  }

  const Limits& limits_;
  TimePoint judgedFrom_;
  DaySums sums_;
  std::map<std::pair<std::string, std::string>, YieldCounts> counts_;
  std::vector<Point> points_;
  std::vector<std::pair<std::string, TimePoint>> records_;  // id, start
};

std::optional<Limit> LimitOf(const Limits& limits, const std::string& name) {
  const auto it = limits.find(name);
  return it == limits.end() ? std::nullopt : std::optional<Limit>(it->second);
}

// One station's sums of the days `take` accepts, joined in day order; n and wild 0 for none.
template <class Take>
StationSums Joined(const std::string& station, const std::map<std::string, StationSums>& days, Take take) {
  StationSums joined;
  for (const auto& [day, sums] : days) {
    if (take(station, day)) JoinLater(joined, sums);
  }
  joined.station = station;
  return joined;
}

bool EveryDay(const std::string&, const std::string&) { return true; }

// A group's figures from the sums of the days `take` accepts, per station.
template <class Take>
std::vector<Figures> GroupFigures(const DaySums& sums, const Limits& limits, Take take) {
  std::vector<Figures> figures;
  for (const auto& [figure, stations] : sums) {
    std::vector<StationSums> joined;
    for (const auto& [station, days] : stations) {
      StationSums s = Joined(station, days, take);
      if (s.n + s.wild > 0) joined.push_back(std::move(s));
    }
    if (!joined.empty()) {
      figures.push_back(FiguresFromSums(figure.name, figure.measurement, joined, LimitOf(limits, figure.name)));
    }
  }
  return figures;
}

// The run rules each station's recent values break, on the chart of all its values in the window:
// by station, figure (in table order), rule.
std::vector<Drift> FindDrift(const DaySums& sums, const SpanReader& read) {
  std::map<std::pair<std::string, FigureKey>, RunRuleWatch> watches;
  // A point names its series by the station's key in the sums, one per figure and station.
  std::unordered_map<const std::string*, RunRuleWatch*> bySeries;
  for (const auto& [figure, stations] : sums) {
    for (const auto& [station, days] : stations) {
      const StationSums all = Joined(station, days, EveryDay);
      if (all.n + all.wild < 2) continue;
      auto [at, added] = watches.emplace(std::pair(station, figure), RunRuleWatch(MeanOf(all), *SigmaShortOf(all)));
      bySeries.emplace(&station, &at->second);
    }
  }
  for (const SpanReader::Point& p : read.points()) {
    if (const auto it = bySeries.find(p.station); it != bySeries.end()) it->second->Add(p.value, static_cast<std::uint32_t>(p.record));
  }
  std::vector<Drift> drift;
  for (const auto& [series, watch] : watches) {
    const auto rules = watch.Result();
    for (std::size_t rule = 0; rule < rules.size(); ++rule) {
      if (rules[rule].breaks == 0) continue;
      Drift d{series.first, series.second.name, static_cast<RunRule>(rule), rules[rule].breaks, {}, {}, 0};
      for (const std::uint32_t record : rules[rule].newest) {
        const auto& [id, started] = read.records()[record];
        if (d.records.empty() || d.records.back() != id) d.records.push_back(id);
        d.last = std::max(d.last, started);
      }
      drift.push_back(std::move(d));
    }
  }
  return drift;
}

}  // namespace

std::optional<Report> SummedReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits,
                                   int runRuleDays) {
  if (runRuleDays <= 0 || filter.dut || filter.operator_ || filter.outcome) return std::nullopt;
  if (by != GroupBy::None && by != GroupBy::Station && by != GroupBy::Day) return std::nullopt;
  std::optional<KeptDaySums> kept = store.KeptSums(filter);
  if (!kept) return std::nullopt;
  if (std::ranges::any_of(kept->figures, [](const FigureDaySums& d) { return d.sums.wild > 0; })) return std::nullopt;

  Report report;
  report.by = by;
  // The days read from the values: the window's partial ones, the run rules' and those whose
  // values reach a limit.
  const TimePoint judgedFrom = RunRulesFrom(kept->newest.value_or(0), runRuleDays);
  ReadSpans spans(filter);
  if (filter.since && DayStart(*filter.since) != *filter.since) spans.AddDay(*filter.since);
  if (filter.until && DayStart(*filter.until) != *filter.until) spans.AddDay(*filter.until);
  if (kept->newest) spans.Add(judgedFrom, kNoEnd);
  for (const FigureDaySums& d : kept->figures) {
    const auto limit = limits.find(d.figure);
    if (limit != limits.end() && !SafelyInside(d.sums, limit->second)) spans.AddDay(*ParseTime(d.day));
  }
  const auto read = spans.Merged();
  const auto isRead = [&](const std::string& day) {
    const TimePoint start = *ParseTime(day);
    return std::ranges::any_of(read, [&](const auto& span) { return span.first < start + kDayMs && start < span.second; });
  };

  SpanReader values(limits, judgedFrom);
  values.Read(store, filter, read);
  DaySums sums = std::move(values.sums());
  for (const auto& [figure, stations] : sums) {
    for (const auto& [station, days] : stations) {
      for (const auto& [day, s] : days) {
        if (s.wild > 0) return std::nullopt;
      }
    }
  }
  for (FigureDaySums& d : kept->figures) {
    const std::optional<FigureKey> figure = KeyOf(d);
    if (!figure || isRead(d.day)) continue;
    sums[*figure][d.sums.station][d.day] = std::move(d.sums);
  }

  // The yield: the records of the days read as the walk met them, the others' as counted.
  std::map<std::pair<std::string, std::string>, YieldCounts> perDay = std::move(values.counts());
  for (const RecordDayCount& c : kept->records) {
    if (isRead(c.day)) continue;
    YieldCounts& to = perDay[{c.station, c.day}];
    const int n = static_cast<int>(c.count);
    const int sign = c.restore ? -1 : 1;  // a restore is counted apart from its outcome
    if (c.restore) to.restores += n;
    if (c.outcome != Outcome::None) {
      to.records += sign * n;
      to.passed += c.outcome == Outcome::Pass ? sign * n : 0;
    }
  }
  YieldCounts all;
  std::map<std::string, YieldCounts> groups;  // by key
  for (const auto& [at, c] : perDay) {
    for (YieldCounts* to : {&all, by == GroupBy::None ? nullptr : &groups[by == GroupBy::Station ? at.first : at.second]}) {
      if (to == nullptr) continue;
      to->records += c.records;
      to->passed += c.passed;
      to->restores += c.restores;
      to->open += c.open;
    }
  }

  Group whole;
  static_cast<YieldCounts&>(whole) = all;
  whole.key = "all";
  whole.figures = GroupFigures(sums, limits, EveryDay);
  report.groups.push_back(std::move(whole));
  for (const auto& [key, counts] : groups) {
    Group g;
    static_cast<YieldCounts&>(g) = counts;
    g.key = key;
    g.figures = GroupFigures(sums, limits, [&](const std::string& station, const std::string& day) {
      return (by == GroupBy::Station ? station : day) == key;
    });
    report.groups.push_back(std::move(g));
  }
  report.drift = FindDrift(sums, values);
  return report;
}

}  // namespace kv::records
