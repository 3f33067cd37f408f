// Report figures, as text and as an HTML page.
#include "records/report/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <sstream>
#include <stdexcept>

#include "records/model/constants.h"
#include "records/report/figure_sums.h"
#include "records/report/html_text.h"
#include "records/report/reference_report.h"
#include "records/report/streamed_report.h"

namespace kv::records {

namespace {

std::string Num(double v) { return FigureNumber(v); }

std::string DayOf(TimePoint t) { return FormatTime(t).substr(0, 10); }

// The verify measurements a limit may name.
constexpr std::string_view kMeasurementNames[] = {"voltage", "temp0", "temp1", "current"};

bool KnownFigure(std::string_view name) {
  return std::ranges::find(ConstantNames(), name) != ConstantNames().end() ||
         std::ranges::find(kMeasurementNames, name) != std::end(kMeasurementNames);
}

// One figure's values while the records go by, with each one's station.
struct Series {
  std::vector<double> values;
  std::vector<std::uint32_t> records;  // the record of each value, where drift is looked for
  std::vector<std::uint32_t> stations;  // the ordinal of each value's station

  void Add(double v, std::size_t station) {
    values.push_back(v);
    stations.push_back(static_cast<std::uint32_t>(station));
  }
};

// The values of each figure while the records go by.
struct Accumulator {
  YieldCounts counts;
  std::array<Series, kConstantCount> constants;
  std::map<std::string, Series, std::less<>> measurements;
};

std::optional<Limit> LimitOf(const std::string& name, const Limits& limits) {
  const auto it = limits.find(name);
  return it == limits.end() ? std::nullopt : std::optional<Limit>(it->second);
}

// The figure of one series; its stations joined in order of their names when `stationNames`
// (by ordinal) is given, else in ordinal order.
Figures Compute(std::string name, bool measurement, Series series, const Limits& limits,
                const std::vector<std::string>* stationNames) {
  const std::optional<Limit> limit = LimitOf(name, limits);
  std::vector<StationSums> sums = SumsByStation(series.values, series.stations, limit);
  if (stationNames != nullptr) {
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i].station = (*stationNames)[i];
    std::ranges::stable_sort(sums, {}, &StationSums::station);
  }
  Figures f = FiguresFromSums(std::move(name), measurement, sums, limit);
  f.values = std::move(series.values);
  f.records = std::move(series.records);
  return f;
}

Group Finish(std::string key, Accumulator acc, const Limits& limits, const std::vector<std::string>& stationNames) {
  Group g;
  g.key = std::move(key);
  static_cast<YieldCounts&>(g) = acc.counts;
  for (std::size_t i = 0; i < kConstantCount; ++i) {
    if (!acc.constants[i].values.empty()) {
      g.figures.push_back(Compute(ConstantNames()[i], false, std::move(acc.constants[i]), limits, &stationNames));
    }
  }
  for (auto& [name, series] : acc.measurements) {
    g.figures.push_back(Compute(name, true, std::move(series), limits, &stationNames));
  }
  return g;
}

// The records a report has seen, by ordinal: ids (one after another in one text), stations,
// starts and DUTs. A record's rows mostly follow its head or the record before's rows, so the
// ordinal of a row's record is found by comparing ids; a store that gives them in another order
// (the line database gives every head first) gets an index by id, built at its first need.
struct Seen {
  std::string idText;
  std::vector<std::uint32_t> idEnd;
  std::vector<std::uint32_t> station;
  std::vector<TimePoint> started;
  std::vector<std::string> dut;
  std::vector<std::string> stations;
  std::unordered_map<std::string, std::uint32_t> stationIndex;
  std::unordered_map<std::string, std::uint32_t> byId;
  std::size_t indexed = 0;  // the records byId holds: the first `indexed`
  std::uint32_t last = 0;

  std::size_t size() const { return idEnd.size(); }
  std::string_view Id(std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : idEnd[i - 1];
    return std::string_view(idText).substr(begin, idEnd[i] - begin);
  }

  std::uint32_t Add(const RecordFacts& r) {
    idText += r.id;
    idEnd.push_back(static_cast<std::uint32_t>(idText.size()));
    auto [at, added] = stationIndex.try_emplace(std::string(r.station), static_cast<std::uint32_t>(stations.size()));
    if (added) stations.emplace_back(r.station);
    station.push_back(at->second);
    started.push_back(r.started);
    dut.emplace_back(r.dut);
    return last = static_cast<std::uint32_t>(size() - 1);
  }

  std::uint32_t Of(const RecordFacts& r) {
    if (size() > last && Id(last) == r.id) return last;
    if (size() > last + 1U && Id(last + 1) == r.id) return ++last;
    for (; indexed < size(); ++indexed) byId.emplace(std::string(Id(indexed)), static_cast<std::uint32_t>(indexed));
    if (const auto it = byId.find(std::string(r.id)); it != byId.end()) return last = it->second;
    return Add(r);
  }
};

// Each station's values of one figure, in time order, on their own individuals chart.
void FindDrift(const std::string& name, const std::vector<double>& values, const std::vector<std::uint32_t>& records,
               const Seen& seen, std::vector<Drift>& drift) {
  std::vector<std::vector<std::size_t>> byStation(seen.stations.size());
  for (std::size_t i = 0; i < values.size(); ++i) byStation[seen.station[records[i]]].push_back(i);
  for (std::size_t s = 0; s < byStation.size(); ++s) {
    const auto& at = byStation[s];
    if (at.size() < 2) continue;
    std::vector<double> series;
    series.reserve(at.size());
    double sum = 0;
    for (const std::size_t i : at) {
      series.push_back(values[i]);
      sum += values[i];
    }
    const auto sigma = ShortTermSigma(series);
    const auto breaks = CheckRunRules(series, sum / static_cast<double>(series.size()), sigma.value_or(0));
    // By rule, oldest first: each rule's count and its newest stretch.
    for (std::size_t i = 0; i < breaks.size(); ++i) {
      const bool newest = i + 1 == breaks.size() || breaks[i + 1].rule != breaks[i].rule;
      if (drift.empty() || drift.back().rule != breaks[i].rule || drift.back().station != seen.stations[s] ||
          drift.back().name != name) {
        drift.push_back({seen.stations[s], name, breaks[i].rule, 0, {}, 0});
      }
      Drift& d = drift.back();
      ++d.breaks;
      if (!newest) continue;
      for (const std::size_t p : breaks[i].points) {
        const std::uint32_t record = records[at[p]];
        if (d.records.empty() || d.records.back() != seen.Id(record)) d.records.emplace_back(seen.Id(record));
        d.last = std::max(d.last, seen.started[record]);
      }
    }
  }
}

constexpr double kChartWidth = 640;
constexpr double kChartHeight = 250;
constexpr double kMargin = 40;
constexpr std::size_t kMaxChartPoints = 1500;

// An individuals chart: values in record order against their sequence number, the centre line
// (the mean), UCL and LCL at ±3 short-term sigma, and the limits, each labelled with its value.
// Up to kMaxChartPoints values each is a point whose DUT, start and value show on hover; beyond,
// each point is the mean of a run of values, drawn with the run's min..max as a bar.
std::string ControlChart(const Figures& f, const Report& report) {
  const std::size_t n = f.values.size();
  const std::size_t runs = std::min(n, kMaxChartPoints);
  double low = f.min, high = f.max;
  const std::vector<ChartLevel> lines = ControlChartLevels(f);
  for (const auto& l : lines) {
    low = std::min(low, l.value);
    high = std::max(high, l.value);
  }
  if (high == low) {
    high += 1;
    low -= 1;
  }
  constexpr double kLeft = 64;    // room for the values of the lines
  constexpr double kRight = 110;  // room for their labels
  constexpr double kBottom = 44;  // the x axis and its labels
  const double plotW = kChartWidth - kLeft - kRight, plotH = kChartHeight - kMargin / 2 - kBottom;
  const double top = kMargin / 2;
  auto x = [&](double i) { return kLeft + (runs > 1 ? i / static_cast<double>(runs - 1) : 0.5) * plotW; };
  auto y = [&](double v) { return top + (high - v) / (high - low) * plotH; };
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << kChartWidth << " " << kChartHeight
      << "\" width=\"" << kChartWidth << "\" height=\"" << kChartHeight << "\" class=\"chart\" role=\"img\" "
      << "aria-label=\"control chart of " << HtmlText(f.name) << "\"><rect x=\"" << kLeft << "\" y=\"" << top
      << "\" width=\"" << plotW << "\" height=\"" << plotH << "\" class=\"frame\"/>";
  for (const auto& l : lines) {
    const char* cls = l.kind == ChartLevel::Kind::Centre ? "mean" : l.kind == ChartLevel::Kind::ControlLimit ? "sigma" : "limit";
    svg << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + plotW << "\" y1=\"" << Num(y(l.value)) << "\" y2=\""
        << Num(y(l.value)) << "\" class=\"" << cls << "\"/><text x=\"" << kLeft + plotW + 3 << "\" y=\""
        << Num(y(l.value) + 4) << "\">" << HtmlText(l.label + " " + Num(l.value)) << "</text><text x=\"" << kLeft - 3
        << "\" y=\"" << Num(y(l.value) + 4) << "\" text-anchor=\"end\">" << HtmlText(Num(l.value)) << "</text>";
  }
  // The x axis: sequence numbers, with the first and last records' starts beneath.
  const double axisY = top + plotH;
  const auto startOf = [&](std::size_t value) -> std::string {
    if (value >= f.records.size() || f.records[value] >= report.recordStarted.size()) return {};
    return FormatTime(report.recordStarted[f.records[value]]).substr(0, 16);
  };
  svg << "<text x=\"" << kLeft << "\" y=\"" << axisY + 14 << "\">1</text><text x=\"" << kLeft + plotW
      << "\" y=\"" << axisY + 14 << "\" text-anchor=\"end\">" << n << "</text><text x=\"" << kLeft + plotW / 2
      << "\" y=\"" << axisY + 14 << "\" text-anchor=\"middle\">record sequence, oldest first</text>";
  if (n > 0) {
    svg << "<text x=\"" << kLeft << "\" y=\"" << axisY + 28 << "\">" << HtmlText(startOf(0)) << "</text><text x=\""
        << kLeft + plotW << "\" y=\"" << axisY + 28 << "\" text-anchor=\"end\">" << HtmlText(startOf(n - 1))
        << "</text>";
  }
  std::string points;
  std::string bars;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t from = r * n / runs, to = (r + 1) * n / runs;
    double sum = 0, mn = f.values[from], mx = f.values[from];
    for (std::size_t i = from; i < to; ++i) {
      sum += f.values[i];
      mn = std::min(mn, f.values[i]);
      mx = std::max(mx, f.values[i]);
    }
    const double mean = sum / static_cast<double>(to - from);
    points += Num(x(static_cast<double>(r))) + "," + Num(y(mean)) + " ";
    if (mx > mn) {
      bars += "M" + Num(x(static_cast<double>(r))) + " " + Num(y(mn)) + "V" + Num(y(mx));
    }
  }
  if (!bars.empty()) svg << "<path d=\"" << bars << "\" class=\"range\"/>";
  svg << "<polyline points=\"" << points << "\" class=\"values\"/>";
  if (runs == n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::string hover = "#" + std::to_string(i + 1);
      if (i < f.records.size() && f.records[i] < report.recordDut.size()) {
        hover += " " + report.recordDut[f.records[i]] + " " + FormatTime(report.recordStarted[f.records[i]]);
      }
      hover += ": " + Num(f.values[i]);
      svg << "<circle cx=\"" << Num(x(static_cast<double>(i))) << "\" cy=\"" << Num(y(f.values[i]))
          << "\" r=\"2.5\" class=\"point\"><title>" << HtmlText(hover) << "</title></circle>";
    }
  }
  svg << "</svg>";
  return svg.str();
}

// The values in their bins over their range (and the limits), with a count axis and the limits.
std::string Histogram(const Figures& f) {
  const HistogramBins bins = BinValues(f);
  const double low = bins.low, high = bins.high;
  const int binCount = static_cast<int>(bins.counts.size());
  const std::vector<int>& counts = bins.counts;
  const int most = bins.most();
  constexpr double kLeft = 64;
  const double plotW = kChartWidth - kLeft - kMargin, plotH = kChartHeight - kMargin / 2 - 44;
  const double top = kMargin / 2;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << kChartWidth << " " << kChartHeight
      << "\" width=\"" << kChartWidth << "\" height=\"" << kChartHeight << "\" class=\"chart\" role=\"img\" "
      << "aria-label=\"histogram of " << HtmlText(f.name) << "\">";
  for (int b = 0; b < binCount; ++b) {
    const int count = counts[static_cast<std::size_t>(b)];
    const double h = plotH * count / most;
    const double from = low + (high - low) * b / binCount;
    const double to = low + (high - low) * (b + 1) / binCount;
    svg << "<rect x=\"" << Num(kLeft + plotW * b / binCount) << "\" y=\"" << Num(top + plotH - h) << "\" width=\""
        << Num(plotW / binCount - 1) << "\" height=\"" << Num(h) << "\" class=\"bin\"><title>" << count << " in "
        << HtmlText(Num(from)) << ".." << HtmlText(Num(to)) << "</title></rect>";
  }
  // The count axis: 0, half and the highest bin, and its title.
  svg << "<line x1=\"" << kLeft - 2 << "\" x2=\"" << kLeft - 2 << "\" y1=\"" << top << "\" y2=\"" << top + plotH
      << "\" class=\"frame\"/>";
  for (const int tick : {0, most / 2, most}) {
    const double ty = top + plotH - plotH * tick / most;
    svg << "<text x=\"" << kLeft - 5 << "\" y=\"" << Num(ty + 4) << "\" text-anchor=\"end\">" << tick << "</text>";
  }
  svg << "<text x=\"12\" y=\"" << Num(top + plotH / 2) << "\" transform=\"rotate(-90 12 " << Num(top + plotH / 2)
      << ")\" text-anchor=\"middle\">count</text>";
  auto x = [&](double v) { return kLeft + (v - low) / (high - low) * plotW; };
  if (f.limit) {
    for (const auto& [v, label] : {std::pair{f.limit->low, "LSL"}, std::pair{f.limit->high, "USL"}}) {
      svg << "<line x1=\"" << Num(x(v)) << "\" x2=\"" << Num(x(v)) << "\" y1=\"" << top << "\" y2=\"" << top + plotH
          << "\" class=\"limit\"/><text x=\"" << Num(x(v)) << "\" y=\"" << top - 4 << "\" text-anchor=\"middle\">"
          << label << " " << HtmlText(Num(v)) << "</text>";
    }
  }
  svg << "<text x=\"" << kLeft << "\" y=\"" << top + plotH + 14 << "\">" << HtmlText(Num(low)) << "</text><text x=\""
      << kLeft + plotW << "\" y=\"" << top + plotH + 14 << "\" text-anchor=\"end\">" << HtmlText(Num(high))
      << "</text><text x=\"" << kLeft + plotW / 2 << "\" y=\"" << top + plotH + 28
      << "\" text-anchor=\"middle\">value</text></svg>";
  return svg.str();
}

// "66.7 %"; "-" with no record judged.
std::string YieldPercent(const YieldCounts& counts) {
  if (counts.records == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", counts.yield() * 100.0);
  return text;
}

std::string_view GroupTitle(GroupBy by) {
  switch (by) {
    case GroupBy::Station: return "station";
    case GroupBy::Day: return "day";
    case GroupBy::Operator: return "operator";
    case GroupBy::Reference: return "reference";
    case GroupBy::None: break;
  }
  return "group";
}

}  // namespace

std::optional<GroupBy> ParseGroupBy(std::string_view text) {
  if (text == "station") return GroupBy::Station;
  if (text == "day") return GroupBy::Day;
  if (text == "operator") return GroupBy::Operator;
  if (text == "reference") return GroupBy::Reference;
  return std::nullopt;
}

Limits ParseLimitsText(std::string_view text, const std::string& file) {
  Limits limits;
  std::map<std::string, int, std::less<>> named;  // the line each name was given on
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw std::runtime_error(file + ":1: starts with a byte-order mark; save the file as UTF-8 without one");
  }
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto where = file + ":" + std::to_string(number) + ": ";
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) throw std::runtime_error(where + "expected NAME = LOW..HIGH or NAME = VALUE±TOL");
    const std::string name(TrimBlanks(line.substr(0, eq)));
    const auto limit = ParseLimit(line.substr(eq + 1));
    if (name.empty()) throw std::runtime_error(where + "a limit without a name");
    if (!KnownFigure(name)) {
      throw std::runtime_error(where + "unknown name '" + name +
                               "': a calibration constant's name as in the parameter table, or voltage, temp0, "
                               "temp1 or current");
    }
    if (!limit) {
      throw std::runtime_error(where + std::string(TrimBlanks(line.substr(eq + 1))) +
                               ": not LOW..HIGH (LOW <= HIGH) or VALUE±TOL (TOL >= 0)");
    }
    if (const auto [first, added] = named.try_emplace(name, number); !added) {
      throw std::runtime_error(where + "'" + name + "' is given a second time (first on line " +
                               std::to_string(first->second) + ")");
    }
    limits[name] = *limit;
  }
  return limits;
}

Limits LoadLimitsFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw std::runtime_error("limits file " + path + " is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open limits file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read limits file " + path);
  return ParseLimitsText(text.str(), path);
}

Figures FiguresOf(std::string name, bool measurement, const std::vector<double>& values,
                  const std::vector<std::size_t>& stations, const Limits& limits) {
  Series series;
  series.values = values;
  series.stations.assign(stations.begin(), stations.end());
  return Compute(std::move(name), measurement, std::move(series), limits, nullptr);
}

Report BuildReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits, ReportDetail detail) {
  // A reference is a fact of an entry's inputs, which the report's rows do not carry.
  if (by == GroupBy::Reference) return BuildReferenceReport(store, filter, limits);
  if (detail == ReportDetail::Figures) return StreamedReport(store, filter, by, limits);
  Accumulator all;
  Seen seen;
  std::map<std::string, Accumulator, std::less<>> groups;
  // Consecutive rows mostly share a record, so the group is looked up once per record.
  std::string lastId;
  Accumulator* last = nullptr;
  auto groupOf = [&](const RecordFacts& r) -> Accumulator* {
    if (by == GroupBy::None) return nullptr;
    if (last != nullptr && r.id == lastId) return last;
    lastId = r.id;
    switch (by) {
      case GroupBy::Station: last = &groups[std::string(r.station)]; break;
      case GroupBy::Operator: last = &groups[std::string(r.operator_)]; break;
      default: last = &groups[DayOf(r.started)]; break;
    }
    return last;
  };

  // The measurement last named, with its lists: names come in a few kinds, over and over.
  std::string lastName;
  Series* lastAll = nullptr;
  Series* lastGroup = nullptr;
  const Accumulator* lastNamedGroup = nullptr;
  ReportRows rows;
  rows.head = [&](const RecordFacts& r) {
    seen.Add(r);
    all.counts.Add(r);
    if (Accumulator* g = groupOf(r)) g->counts.Add(r);
  };
  rows.adjusted = [&](const RecordFacts& r, EntryKind kind, const Row& asLeft) {
    Accumulator* g = groupOf(r);
    const std::uint32_t record = seen.Of(r);
    const std::size_t station = seen.station[record];
    for (const std::size_t i : AdjustedConstants(kind)) {
      const double v = ConstantValue(asLeft, i);
      all.constants[i].Add(v, station);
      all.constants[i].records.push_back(record);
      if (g != nullptr) g->constants[i].Add(v, station);
    }
  };
  rows.measured = [&](const RecordFacts& r, std::string_view name, double value) {
    Accumulator* g = groupOf(r);
    const std::uint32_t record = seen.Of(r);
    const std::size_t station = seen.station[record];
    if (lastAll == nullptr || name != lastName || g != lastNamedGroup) {
      if (name != lastName || lastAll == nullptr) {
        lastName = name;
        lastAll = &all.measurements[lastName];
      }
      lastNamedGroup = g;
      lastGroup = g != nullptr ? &g->measurements[lastName] : nullptr;
    }
    lastAll->Add(value, station);
    lastAll->records.push_back(record);
    if (lastGroup != nullptr) lastGroup->Add(value, station);
  };
  store.ForEachReportRow(filter, rows);

  Report report;
  report.by = by;
  for (std::size_t i = 0; i < kConstantCount; ++i) {
    FindDrift(ConstantNames()[i], all.constants[i].values, all.constants[i].records, seen, report.drift);
  }
  for (const auto& [name, series] : all.measurements) FindDrift(name, series.values, series.records, seen, report.drift);
  std::stable_sort(report.drift.begin(), report.drift.end(),
                   [](const Drift& a, const Drift& b) { return a.station < b.station; });
  report.groups.push_back(Finish("all", std::move(all), limits, seen.stations));
  for (auto& [key, acc] : groups) report.groups.push_back(Finish(key, std::move(acc), limits, seen.stations));
  report.recordDut = std::move(seen.dut);
  report.recordStarted = std::move(seen.started);
  report.recordIdText = std::move(seen.idText);
  report.recordIdEnd = std::move(seen.idEnd);
  return report;
}

void YieldCounts::Add(const RecordFacts& record) {
  if (record.restore) {
    ++restores;
  } else if (record.open) {
    ++open;
  } else if (record.outcome != Outcome::None) {
    ++records;
    passed += record.outcome == Outcome::Pass ? 1 : 0;
  }
}

std::string_view Report::RecordId(std::size_t i) const {
  if (i >= recordIdEnd.size()) return {};
  const std::uint32_t begin = i == 0 ? 0 : recordIdEnd[i - 1];
  return std::string_view(recordIdText).substr(begin, recordIdEnd[i] - begin);
}

std::string FigureNumber(double value) {
  if (!std::isfinite(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::vector<ChartLevel> ControlChartLevels(const Figures& f) {
  std::vector<ChartLevel> levels = {{ChartLevel::Kind::Centre, "CL", f.mean}};
  if (f.sigmaShort && *f.sigmaShort > 0) {
    levels.push_back({ChartLevel::Kind::ControlLimit, "UCL", f.mean + 3 * *f.sigmaShort});
    levels.push_back({ChartLevel::Kind::ControlLimit, "LCL", f.mean - 3 * *f.sigmaShort});
  }
  if (f.limit) {
    levels.push_back({ChartLevel::Kind::SpecLimit, "USL", f.limit->high});
    levels.push_back({ChartLevel::Kind::SpecLimit, "LSL", f.limit->low});
  }
  return levels;
}

int HistogramBins::most() const {
  const auto top = std::max_element(counts.begin(), counts.end());
  return top == counts.end() ? 1 : std::max(1, *top);
}

HistogramBins BinValues(const Figures& f) {
  HistogramBins bins;
  bins.low = f.min;
  bins.high = f.max;
  if (f.limit) {
    bins.low = std::min(bins.low, f.limit->low);
    bins.high = std::max(bins.high, f.limit->high);
  }
  if (bins.high == bins.low) {
    bins.high += 0.5;
    bins.low -= 0.5;
  }
  bins.counts.assign(kHistogramBins, 0);
  for (const double v : f.values) {
    const int bin = std::clamp(static_cast<int>((v - bins.low) / (bins.high - bins.low) * kHistogramBins), 0,
                               kHistogramBins - 1);
    ++bins.counts[static_cast<std::size_t>(bin)];
  }
  return bins;
}

std::string ReportText(const Report& report) {
  std::string out = "group\tfigure\tname\tn\tmean\tsd\tmin\tmax\tlow\thigh\tcpk\toutside\tppk\tpassed\n";
  for (const auto& g : report.groups) {
    // The yield: n the records judged, mean the share of them that passed, and the passed ones in
    // a column of their own; the records left out of it, each kind on a line of its own.
    out += g.key + "\tyield\trecords\t" + std::to_string(g.records) + "\t" + Num(g.yield()) +
           "\t-\t-\t-\t-\t-\t-\t-\t-\t" + std::to_string(g.passed) + "\n";
    for (const auto& [name, count] : {std::pair{"restores", g.restores}, std::pair{"open", g.open}}) {
      if (count > 0) out += g.key + "\tyield\t" + name + "\t" + std::to_string(count) + "\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\n";
    }
    for (const auto& f : g.figures) {
      out += g.key + "\t" + (f.measurement ? "measurement" : "constant") + "\t" + f.name + "\t" +
             std::to_string(f.n()) + "\t" + Num(f.mean) + "\t" + Num(f.sd) + "\t" + Num(f.min) + "\t" + Num(f.max) +
             "\t" + (f.limit ? Num(f.limit->low) : "-") + "\t" + (f.limit ? Num(f.limit->high) : "-") + "\t" +
             (f.cpk ? Num(*f.cpk) : "-") + "\t" + (f.limit ? std::to_string(f.outside) : "-") + "\t" +
             (f.ppk ? Num(*f.ppk) : "-") + "\t-\n";
    }
  }
  if (!report.drift.empty()) {
    out += "\ndrift\tstation\tname\trule\tbreaks\trecords\n";
    for (const Drift& d : report.drift) {
      std::string ids;
      for (const auto& id : d.records) ids += (ids.empty() ? "" : ",") + id;
      out += "drift\t" + d.station + "\t" + d.name + "\t" + std::string(Name(d.rule)) + "\t" +
             std::to_string(d.breaks) + "\t" + ids + "\n";
    }
  }
  return out;
}

std::string ReportHtml(const Report& report, std::string_view title) {
  ReportPage page;
  page.title = std::string(title);
  return ReportHtml(report, page);
}

std::string ReportHtml(const Report& report, const ReportPage& page) {
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
       << HtmlText(page.title)
       << "</title><style>"
          "body{font-family:sans-serif;margin:1em;color:#222;max-width:100%}"
          "h1{font-size:1.4em;overflow-wrap:anywhere}.about{color:#555;overflow-wrap:anywhere}"
          ".scroll{overflow-x:auto;max-width:100%}table{border-collapse:collapse;margin:.5em 0 1.5em}"
          "td,th{border:1px solid #bbb;padding:.2em .5em;text-align:right}th{background:#eee}td.name{text-align:left}"
          "td.ids{overflow-wrap:anywhere;min-width:12em}"
          "td.bad{background:#fcc}.chart{margin:.2em 1em .2em 0;font-size:10px;max-width:100%;height:auto}"
          ".charts{display:flex;flex-wrap:wrap}.frame{fill:none;stroke:#888}"
          ".mean{stroke:#06c}.sigma{stroke:#e80;stroke-dasharray:4 3}.limit{stroke:#c00;stroke-width:1.5}"
          ".values{fill:none;stroke:#333;stroke-width:1}.range{stroke:#aaa}.point{fill:#333}.bin{fill:#69c}"
          "</style></head><body>\n<h1>"
       << HtmlText(page.title) << "</h1>\n<p class=\"about\">";
  if (page.generated != 0) html << "Generated " << HtmlText(FormatTime(page.generated)) << ". ";
  if (!page.software.empty()) html << "By " << HtmlText(page.software) << ". ";
  html << "Records: " << HtmlText(page.filter.empty() ? std::string("all records") : page.filter) << ". Limits: "
       << HtmlText(page.limitsFile.empty() ? std::string("none") : page.limitsFile) << ".</p>\n";
  html << "<h2>Yield by " << GroupTitle(report.by) << "</h2>\n<div class=\"scroll\"><table><tr><th>" << GroupTitle(report.by)
       << "</th><th>records</th><th>pass</th><th>yield</th><th title=\"left out of the yield\">restores</th>"
          "<th title=\"left out of the yield: not closed yet\">open</th></tr>\n";
  for (const auto& g : report.groups) {
    html << "<tr><td class=\"name\">" << HtmlText(g.key) << "</td><td>" << g.records << "</td><td>" << g.passed
         << "</td><td>" << YieldPercent(g) << "</td><td>" << g.restores << "</td><td>" << g.open << "</td></tr>\n";
  }
  html << "</table></div>\n<p>The yield is the share of the records judged that passed. Left out of it: restores "
          "(they put back another record's row and judge no pack), records not closed yet, and start-ups that "
          "calibrated and verified nothing.</p>\n";
  for (const auto& g : report.groups) {
    html << "<h2>Figures: " << HtmlText(g.key) << "</h2>\n<div class=\"scroll\"><table><tr><th>figure</th><th>n</th><th>mean</th><th>sd</th>"
            "<th>min</th><th>max</th><th>low</th><th>high</th><th title=\"against the short-term sigma\">Cpk</th>"
            "<th title=\"against the overall standard deviation\">Ppk</th><th>outside</th></tr>\n";
    for (const auto& f : g.figures) {
      html << "<tr><td class=\"name\">" << HtmlText(f.name) << "</td><td>" << f.n() << "</td><td>" << Num(f.mean)
           << "</td><td>" << Num(f.sd) << "</td><td>" << Num(f.min) << "</td><td>" << Num(f.max) << "</td><td>"
           << (f.limit ? Num(f.limit->low) : "-") << "</td><td>" << (f.limit ? Num(f.limit->high) : "-")
           << "</td><td" << (f.cpk && *f.cpk < 1.33 ? " class=\"bad\"" : "") << ">" << (f.cpk ? Num(*f.cpk) : "-")
           << "</td><td" << (f.ppk && *f.ppk < 1.33 ? " class=\"bad\"" : "") << ">" << (f.ppk ? Num(*f.ppk) : "-")
           << "</td><td" << (f.outside > 0 ? " class=\"bad\"" : "") << ">"
           << (f.limit ? std::to_string(f.outside) : "-") << "</td></tr>\n";
    }
    html << "</table></div>\n";
  }
  html << "<p>Cpk: against the short-term sigma (average moving range of each station's consecutive values / "
       << kD2 << "); Ppk: against the overall standard deviation.</p>\n";
  if (!report.drift.empty()) {
    html << "<h2>Run rules broken (per station, individuals chart)</h2>\n<div class=\"scroll\"><table><tr><th>station</th><th>figure</th>"
            "<th>rule</th><th>breaks</th><th>records of the newest</th></tr>\n";
    for (const Drift& d : report.drift) {
      std::string ids;
      for (const auto& id : d.records) ids += (ids.empty() ? "" : " ") + id;
      html << "<tr><td class=\"name\">" << HtmlText(d.station) << "</td><td class=\"name\">" << HtmlText(d.name)
           << "</td><td class=\"name\">" << Name(d.rule) << "</td><td>" << d.breaks << "</td><td class=\"name ids\">"
           << HtmlText(ids)
           << "</td></tr>\n";
    }
    html << "</table></div>\n";
  }
  html << "<h2>Control charts and histograms (all records)</h2>\n";
  for (const auto& f : report.groups.front().figures) {
    html << "<h3>" << HtmlText(f.name) << " (n=" << f.n() << ")</h3>\n<div class=\"charts\">" << ControlChart(f, report) << Histogram(f)
         << "</div>\n";
  }
  html << "</body></html>\n";
  return html.str();
}

}  // namespace kv::records
