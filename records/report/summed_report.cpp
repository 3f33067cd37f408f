// A report from a store's sums.
#include "records/report/summed_report.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "records/model/constants.h"
#include "records/model/report_sums.h"
#include "records/report/figure_sums.h"
#include "records/report/run_rules.h"

namespace kv::records {

namespace {

// Where a figure stands in a group's table: constants in table order, then measurements by name.
std::tuple<bool, std::size_t, std::string_view> FigureOrder(bool measurement, std::string_view name) {
  if (measurement) return {true, 0, name};
  const auto& names = ConstantNames();
  return {false, static_cast<std::size_t>(std::ranges::find(names, name) - names.begin()), {}};
}

}  // namespace

std::optional<Report> SummedReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits) {
  ReportSumsQuery query;
  query.filter = filter;
  query.by = by;
  query.limits.assign(limits.begin(), limits.end());
  query.d2 = kD2;
  std::optional<ReportSums> sums = store.SumReport(query);
  if (!sums) return std::nullopt;

  Report report;
  report.by = by;
  Group all;
  all.key = "all";
  std::map<std::string, Group, std::less<>> groups;
  auto groupOf = [&](bool isAll, const std::string& key) -> Group& {
    if (isAll) return all;
    Group& g = groups[key];
    g.key = key;
    return g;
  };
  for (const GroupCount& c : sums->groups) {
    Group& g = groupOf(c.all, c.key);
    g.records = c.records;
    g.passed = c.passed;
  }
  std::ranges::stable_sort(sums->figures, {}, [](const FigureSums& f) { return FigureOrder(f.measurement, f.name); });
  for (FigureSums& f : sums->figures) {
    std::ranges::stable_sort(f.stations, {}, &StationSums::station);
    const auto limit = limits.find(f.name);
    Figures figures = FiguresFromSums(f.name, f.measurement, f.stations,
                                      limit == limits.end() ? std::nullopt : std::optional<Limit>(limit->second));
    if (figures.n() > 0) groupOf(f.all, f.key).figures.push_back(std::move(figures));
  }
  report.groups.push_back(std::move(all));
  if (by != GroupBy::None) {
    for (auto& [key, g] : groups) report.groups.push_back(std::move(g));
  }

  std::ranges::stable_sort(sums->rules, {}, [](const RuleBreaks& r) {
    return std::tuple(std::string_view(r.station), FigureOrder(r.measurement, r.name), r.rule);
  });
  for (RuleBreaks& r : sums->rules) {
    if (r.breaks == 0) continue;
    report.drift.push_back({r.station, r.name, static_cast<RunRule>(r.rule), r.breaks, std::move(r.records), r.last});
  }
  return report;
}

}  // namespace kv::records
