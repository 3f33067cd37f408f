// Report figures, as text and as an HTML page.
#include "records/report/report.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "formats/utf8_text.h"
#include "records/model/constants.h"
#include "records/report/figure_sums.h"
#include "records/report/html_text.h"
#include "records/report/reference_report.h"
#include "records/report/streamed_report.h"
#include "records/report/summed_report.h"

namespace kv::records {

namespace {

// Six significant digits, and "-" for a value that is not finite.
std::string Num(double v) { return FigureNumber(v); }

// The first ten characters of FormatTime's text: the key of a GroupBy::Day group.
std::string DayOf(TimePoint t) { return FormatTime(t).substr(0, 10); }

// The verify measurements a limit may name.
constexpr std::string_view kMeasurementNames[] = {"voltage", "temp0", "temp1", "current"};

// The names a limits file may use: the calibration constants' names and the four verify
// measurements.
bool KnownFigure(std::string_view name) {
  return std::ranges::find(ConstantNames(), name) != ConstantNames().end() ||
         std::ranges::find(kMeasurementNames, name) != std::end(kMeasurementNames);
}

// One figure's values while the records go by, with each one's station.
struct Series {
  std::vector<double> values;
  std::vector<std::uint32_t> records;  // the record of each value, where drift is looked for
  std::vector<std::uint32_t> stations;  // the ordinal of each value's station

  // Only the value and its station are added here. The caller pushes to records itself, and does
  // so only for the "all" series, which drift is looked for in.
  void Add(double v, std::size_t station) {
    values.push_back(v);
    stations.push_back(static_cast<std::uint32_t>(station));
  }
};

// The values of each figure while the records go by.
struct Accumulator {
  // constants is indexed by the constant's position in ConstantNames. measurements is keyed by
  // name, so its figures come out in name order.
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
  // Sorting the sums by station name fixes the order in which FiguresFromSums visits stations. The
  // floating-point path's rounding depends on that order, so this keeps it from depending on which
  // station's record was read first. stationNames must hold a name for every ordinal in the
  // series.
  const std::optional<Limit> limit = LimitOf(name, limits);
  std::vector<StationSums> sums = SumsByStation(series.values, series.stations, limit);
  if (stationNames != nullptr) {
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i].station = (*stationNames)[i];
    std::ranges::stable_sort(sums, {}, &StationSums::station);
  }
  Figures f = FiguresFromSums(std::move(name), measurement, sums, limit);
  // The values and their record ordinals stay with the figure for its control chart and histogram.
  f.values = std::move(series.values);
  f.records = std::move(series.records);
  return f;
}

// Constants appear in table order, followed by measurements in name order. A constant with no
// values gets no figure.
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
  // Ids are stored end to end in idText, and idEnd holds each one's end offset. station is each
  // record's station ordinal and stations the names by ordinal. indexed counts the records already
  // in byId, and last is the ordinal most recently found.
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
  // Example: idText "ab1cd22" with idEnd {3, 7} gives Id(0) = "ab1" and Id(1) = "cd22".
  std::string_view Id(std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : idEnd[i - 1];
    return std::string_view(idText).substr(begin, idEnd[i] - begin);
  }

  // A station gets its ordinal the first time a record names it. The new record's ordinal is
  // returned and becomes last.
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

  // It tries the current record, then the one after it, and only then the index by id. A row whose
  // id was never seen is added as a new record.
  std::uint32_t Of(const RecordFacts& r) {
    if (size() > last && Id(last) == r.id) return last;
    if (size() > last + 1U && Id(last + 1) == r.id) return ++last;
    // The index catches up only on records added since its last use, so each id is inserted once.
    for (; indexed < size(); ++indexed) byId.emplace(std::string(Id(indexed)), static_cast<std::uint32_t>(indexed));
    if (const auto it = byId.find(std::string(r.id)); it != byId.end()) return last = it->second;
    return Add(r);
  }
};

// Each station's values of one figure, in time order, on their own individuals chart.
void FindDrift(const std::string& name, const std::vector<double>& values, const std::vector<std::uint32_t>& records,
               const Seen& seen, TimePoint judgedFrom, std::vector<Drift>& drift) {
  // Each value's position is filed under the station of its record.
  std::vector<std::vector<std::size_t>> byStation(seen.stations.size());
  for (std::size_t i = 0; i < values.size(); ++i) byStation[seen.station[records[i]]].push_back(i);
  for (std::size_t s = 0; s < byStation.size(); ++s) {
    auto& at = byStation[s];
    // Fewer than two values give no short-term sigma, so there is no chart to judge.
    if (at.size() < 2) continue;
    StationSums sums;
    // The sums are taken over every value before the old ones are dropped below.
    for (const std::size_t i : at) AddToSums(sums, values[i], std::nullopt);
    // The chart's centre line and sigma from every value; the rules judge the recent ones.
    std::erase_if(at, [&](std::size_t i) { return seen.started[records[i]] < judgedFrom; });
    std::vector<double> series;
    series.reserve(at.size());
    for (const std::size_t i : at) series.push_back(values[i]);
    // With no sigma the rules are given 0.
    const auto breaks = CheckRunRules(series, MeanOf(sums), SigmaShortOf(sums).value_or(0));
    // By rule, oldest first: each rule's count and its newest stretch.
    for (std::size_t i = 0; i < breaks.size(); ++i) {
      // Breaks of one rule come together, oldest first, so the last one before the rule changes is
      // the newest stretch.
      const bool newest = i + 1 == breaks.size() || breaks[i + 1].rule != breaks[i].rule;
      // One Drift row per station, figure and rule. A new row starts whenever any of the three
      // differs from the previous row.
      if (drift.empty() || drift.back().rule != breaks[i].rule || drift.back().station != seen.stations[s] ||
          drift.back().name != name) {
        drift.push_back({seen.stations[s], name, breaks[i].rule, 0, {}, {}, 0});
      }
      Drift& d = drift.back();
      ++d.breaks;
      if (!newest) continue;
      // Only the newest stretch lists its records. A record with several points in the stretch is
      // listed once, and last keeps the latest start among them.
      for (const std::size_t p : breaks[i].points) {
        const std::uint32_t record = records[at[p]];
        if (d.records.empty() || d.records.back() != seen.Id(record)) {
          d.records.emplace_back(seen.Id(record));
          d.duts.push_back(seen.dut[record]);
        }
        d.last = std::max(d.last, seen.started[record]);
      }
    }
  }
}

// Chart size in SVG units, the same for control charts and histograms.
constexpr double kChartWidth = 480;
constexpr double kChartHeight = 230;
constexpr double kLabelGap = 13;  // between label baselines: the page's 11 px text never touches
// Above this many values, the control chart draws runs of values instead of single points.
constexpr std::size_t kMaxChartPoints = 1500;
// The figure counted as an on/off check rather than charted or given a row among the figures.
constexpr std::string_view kCheckName = "calibration-mode";

// A value as the page writes it with its figure's unit.
std::string WithUnit(double v, const FigureFormat& format, int finer = 0) {
  // finer adds decimals beyond the figure's own. A "-" for a value that is not finite gets no
  // unit.
  std::string text = FixedNumber(v, format.decimals + finer);
  if (format.unit.empty() || text == "-") return text;
  // A unit with a step of its own ("0.1 °C") counts the steps: "10 × 0.1 °C".
  const bool steps = std::isdigit(static_cast<unsigned char>(format.unit.front())) != 0;
  return text + (steps ? " × " : " ") + format.unit;
}

// The range a chart's value axis shows: its lines (centre line, control limits and the limits file's LSL and USL) with
// room around them, and the values as far as they stay within half the lines' span beyond them; a
// value farther out is drawn at the edge with its value written beside it.
std::pair<double, double> ChartRange(const Figures& f, const std::vector<ChartLevel>& levels) {
  // Example: levels 9, 10 and 11 have span 2. With f.min 5, lo = min(8.8, max(5, 8)) = 8; with
  // f.min 9.5, lo = min(8.8, 9.5) = 8.8. The axis reaches at least 10 % of the span past the lines
  // and at most half the span past them.
  double lo = f.min, hi = f.max;
  // With only the centre line there is no span, so the range is the values' own.
  if (levels.size() > 1) {
    double lmin = levels.front().value, lmax = lmin;
    for (const auto& l : levels) {
      lmin = std::min(lmin, l.value);
      lmax = std::max(lmax, l.value);
    }
    const double span = lmax - lmin;
    if (span > 0) {
      lo = std::min(lmin - 0.1 * span, std::max(f.min, lmin - span / 2));
      hi = std::max(lmax + 0.1 * span, std::min(f.max, lmax + span / 2));
    }
  }
  // Equal ends are widened by 1 each way so that y() does not divide by zero.
  if (hi == lo) {
    hi += 1;
    lo -= 1;
  }
  return {lo, hi};
}

// An individuals chart: values in record order against their sequence number, the centre line
// (the mean), UCL and LCL at ±3 short-term sigma, and the limits, each labelled on the right with
// its value and unit, the labels moved apart where lines are close. Up to kMaxChartPoints values
// each is a point whose DUT, start and value show on hover; beyond, each point is the mean of a
// run of values, drawn with the run's min..max as a bar.
std::string ControlChart(const Figures& f, const Report& report) {
  const FigureFormat format = FormatOf(f);
  const std::size_t n = f.values.size();
  // Each run is one value as long as n ≤ kMaxChartPoints.
  const std::size_t runs = std::min(n, kMaxChartPoints);
  const std::vector<ChartLevel> lines = ControlChartLevels(f);
  const auto [low, high] = ChartRange(f, lines);
  constexpr double kLeft = 8;
  constexpr double kRight = 120;  // room for the lines' labels
  constexpr double kTop = 16;     // room for a value written at the top edge
  constexpr double kBottom = 44;  // the x axis and its labels
  const double plotW = kChartWidth - kLeft - kRight, plotH = kChartHeight - kTop - kBottom;
  // A single run is drawn in the middle of the plot.
  auto x = [&](double i) { return kLeft + (runs > 1 ? i / static_cast<double>(runs - 1) : 0.5) * plotW; };
  // Values are clamped to the axis range, so a value beyond it sits on the edge.
  auto y = [&](double v) { return kTop + (high - std::clamp(v, low, high)) / (high - low) * plotH; };
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << kChartWidth << " " << kChartHeight
      << "\" width=\"" << kChartWidth << "\" height=\"" << kChartHeight << "\" class=\"chart\" role=\"img\" "
      << "aria-label=\"control chart of " << HtmlText(f.name) << "\"><rect x=\"" << kLeft << "\" y=\"" << kTop
      << "\" width=\"" << plotW << "\" height=\"" << plotH << "\" class=\"frame\"/>";
  std::vector<double> wanted;
  // Each label's baseline starts 4 px below its line so the text sits across the line.
  // SpreadLabels then keeps them kLabelGap apart between 11 and just below the plot.
  for (const auto& l : lines) wanted.push_back(y(l.value) + 4);
  const std::vector<double> placed = SpreadLabels(wanted, kLabelGap, 11, kChartHeight - kBottom + 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ChartLevel& l = lines[i];
    const char* cls = l.kind == ChartLevel::Kind::Centre ? "mean" : l.kind == ChartLevel::Kind::ControlLimit ? "sigma" : "limit";
    const double ly = y(l.value);
    svg << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + plotW << "\" y1=\"" << Num(ly) << "\" y2=\"" << Num(ly)
        << "\" class=\"" << cls << "\"/>";
    // A label moved off its line is tied to it by a short leader.
    if (std::fabs(placed[i] - 4 - ly) > 1) {
      svg << "<path d=\"M" << kLeft + plotW << " " << Num(ly) << "L" << kLeft + plotW + 6 << " " << Num(placed[i] - 4)
          << "\" class=\"leader\"/>";
    }
    svg << "<text x=\"" << kLeft + plotW + 8 << "\" y=\"" << Num(placed[i]) << "\" class=\"" << cls << "-label\">"
        << HtmlText(LevelText(l, f)) << "</text>";
  }
  // The x axis: sequence numbers, with the first and last records' starts beneath.
  const double axisY = kTop + plotH;
  // Gives empty text when the value has no record known to the report, as with figures built
  // without record ordinals.
  const auto startOf = [&](std::size_t value) -> std::string {
    if (value >= f.records.size() || f.records[value] >= report.recordStarted.size()) return {};
    return FormatTime(report.recordStarted[f.records[value]]).substr(0, 16);
  };
  svg << "<text x=\"" << kLeft << "\" y=\"" << axisY + 14 << "\">1</text><text x=\"" << kLeft + plotW
      << "\" y=\"" << axisY + 14 << "\" text-anchor=\"end\">" << n << "</text><text x=\"" << kLeft + plotW / 2
      << "\" y=\"" << axisY + 14 << "\" text-anchor=\"middle\">record sequence, oldest first</text>";
  if (n > 0) {
    svg << "<text x=\"" << kLeft << "\" y=\"" << axisY + 30 << "\">" << HtmlText(startOf(0)) << "</text><text x=\""
        << kLeft + plotW << "\" y=\"" << axisY + 30 << "\" text-anchor=\"end\">" << HtmlText(startOf(n - 1))
        << "</text>";
  }
  std::string points;
  std::string bars;
  for (std::size_t r = 0; r < runs; ++r) {
    // The n values are cut into runs consecutive slices, none empty because n ≥ runs. Example: n
    // 3000 over 1500 runs gives run r the values 2r and 2r+1.
    const std::size_t from = r * n / runs, to = (r + 1) * n / runs;
    double sum = 0, mn = f.values[from], mx = f.values[from];
    for (std::size_t i = from; i < to; ++i) {
      sum += f.values[i];
      mn = std::min(mn, f.values[i]);
      mx = std::max(mx, f.values[i]);
    }
    const double mean = sum / static_cast<double>(to - from);
    points += Num(x(static_cast<double>(r))) + "," + Num(y(mean)) + " ";
    // A bar is drawn only where a run's values differ.
    if (mx > mn) {
      bars += "M" + Num(x(static_cast<double>(r))) + " " + Num(y(mn)) + "V" + Num(y(mx));
    }
  }
  if (!bars.empty()) svg << "<path d=\"" << bars << "\" class=\"range\"/>";
  svg << "<polyline points=\"" << points << "\" class=\"values\"/>";
  // Hover text and edge markers appear only when each point is a single value.
  if (runs == n) {
    double lastTop = -1e9, lastBottom = -1e9;  // where the last edge value was written
    for (std::size_t i = 0; i < n; ++i) {
      std::string hover = "#" + std::to_string(i + 1);
      if (i < f.records.size() && f.records[i] < report.recordDut.size()) {
        hover += " " + report.recordDut[f.records[i]] + " " + FormatTime(report.recordStarted[f.records[i]]);
      }
      hover += ": " + WithUnit(f.values[i], format);
      const double px = x(static_cast<double>(i));
      const bool above = f.values[i] > high, below = f.values[i] < low;
      if (!above && !below) {
        svg << "<circle cx=\"" << Num(px) << "\" cy=\"" << Num(y(f.values[i])) << "\" r=\"2.5\" class=\"point\"><title>"
            << HtmlText(hover) << "</title></circle>";
        continue;
      }
      // Beyond the axis: a triangle at the edge pointing out, its value beside it unless another
      // edge value was just written there.
      const double ey = above ? kTop : kTop + plotH;
      const double tip = above ? ey - 6 : ey + 6;
      svg << "<path d=\"M" << Num(px - 4) << " " << Num(ey) << "L" << Num(px + 4) << " " << Num(ey) << "L" << Num(px)
          << " " << Num(tip) << "Z\" class=\"outside\"><title>" << HtmlText(hover) << "</title></path>";
      double& last = above ? lastTop : lastBottom;
      // An edge value within 60 px of the last one written on the same edge keeps its triangle but
      // gets no label.
      if (px - last < 60) continue;
      last = px;
      // Near the right edge the label is held inside the plot and anchored at its end.
      svg << "<text x=\"" << Num(std::min(px + 6, kLeft + plotW - 2)) << "\" y=\"" << Num(above ? ey - 4 : ey + 12)
          << "\"" << (px + 6 > kLeft + plotW - 60 ? " text-anchor=\"end\"" : "") << " class=\"outside-label\">"
          << HtmlText(WithUnit(f.values[i], format)) << "</text>";
    }
  }
  svg << "</svg>";
  return svg.str();
}

// The values in their bins over their range (and the limits), with a count axis and the limits,
// whose labels stand above the plot (on two rows where they would touch).
std::string Histogram(const Figures& f) {
  const FigureFormat format = FormatOf(f);
  // The bins span the values and the limits alike.
  const HistogramBins bins = BinValues(f);
  const double low = bins.low, high = bins.high;
  const int binCount = static_cast<int>(bins.counts.size());
  const std::vector<int>& counts = bins.counts;
  const int most = bins.most();
  constexpr double kLeft = 40, kRight = 16;
  constexpr double kTop = 34;  // two rows of limit labels
  const double plotW = kChartWidth - kLeft - kRight, plotH = kChartHeight - kTop - 44;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << kChartWidth << " " << kChartHeight
      << "\" width=\"" << kChartWidth << "\" height=\"" << kChartHeight << "\" class=\"chart\" role=\"img\" "
      << "aria-label=\"histogram of " << HtmlText(f.name) << "\">";
  for (int b = 0; b < binCount; ++b) {
    const int count = counts[static_cast<std::size_t>(b)];
    // most is at least 1, so an empty histogram does not divide by zero.
    const double h = plotH * count / most;
    const double from = low + (high - low) * b / binCount;
    const double to = low + (high - low) * (b + 1) / binCount;
    svg << "<rect x=\"" << Num(kLeft + plotW * b / binCount) << "\" y=\"" << Num(kTop + plotH - h) << "\" width=\""
        << Num(plotW / binCount - 1) << "\" height=\"" << Num(h) << "\" class=\"bin\"><title>" << count << " in "
        << HtmlText(WithUnit(from, format, 1)) << " .. " << HtmlText(WithUnit(to, format, 1)) << "</title></rect>";
  }
  // The count axis: 0, half and the highest bin, and its title.
  svg << "<line x1=\"" << kLeft - 2 << "\" x2=\"" << kLeft - 2 << "\" y1=\"" << kTop << "\" y2=\"" << kTop + plotH
      << "\" class=\"frame\"/>";
  for (const int tick : {0, most / 2, most}) {
    // The half tick is skipped when it would repeat 0 or the top. Example: most 1 gives half 0,
    // which is skipped; most 2 gives a tick at 1.
    if (tick == most / 2 && (tick == 0 || tick == most)) continue;
    const double ty = kTop + plotH - plotH * tick / most;
    svg << "<text x=\"" << kLeft - 5 << "\" y=\"" << Num(ty + 4) << "\" text-anchor=\"end\">" << tick << "</text>";
  }
  svg << "<text x=\"12\" y=\"" << Num(kTop + plotH / 2) << "\" transform=\"rotate(-90 12 " << Num(kTop + plotH / 2)
      << ")\" text-anchor=\"middle\">count</text>";
  auto x = [&](double v) { return kLeft + (v - low) / (high - low) * plotW; };
  if (f.limit) {
    const double lx = x(f.limit->low), ux = x(f.limit->high);
    // When LSL and USL are under 130 px apart, USL moves to the upper row at y 11 and its line
    // extends up to meet it, so the labels do not overlap.
    const bool twoRows = ux - lx < 130;
    for (const auto& [v, label, row] : {std::tuple{f.limit->low, "LSL", 0}, std::tuple{f.limit->high, "USL", twoRows ? 1 : 0}}) {
      const double px = x(v);
      // A label near either end of the plot is anchored away from that edge so it stays inside the
      // chart.
      const char* anchor = px < kLeft + 60 ? "start" : px > kLeft + plotW - 60 ? "end" : "middle";
      svg << "<line x1=\"" << Num(px) << "\" x2=\"" << Num(px) << "\" y1=\"" << kTop - (row == 1 ? 14 : 2) << "\" y2=\""
          << kTop + plotH << "\" class=\"limit\"/><text x=\"" << Num(px) << "\" y=\"" << (row == 1 ? 11 : 25)
          << "\" text-anchor=\"" << anchor << "\" class=\"limit-label\">" << label << " "
          << HtmlText(WithUnit(v, format)) << "</text>";
    }
  }
  svg << "<text x=\"" << kLeft << "\" y=\"" << kTop + plotH + 14 << "\">" << HtmlText(WithUnit(low, format, 1))
      << "</text><text x=\"" << kLeft + plotW << "\" y=\"" << kTop + plotH + 14 << "\" text-anchor=\"end\">"
      << HtmlText(WithUnit(high, format, 1)) << "</text><text x=\"" << kLeft + plotW / 2 << "\" y=\""
      << kTop + plotH + 30 << "\" text-anchor=\"middle\">value" << (format.unit.empty() ? "" : " (" + HtmlText(format.unit) + ")")
      << "</text></svg>";
  return svg.str();
}

// A text as a CSS string: quoted, with quotes, backslashes, line ends and '<' escaped.
std::string CssString(std::string_view text) {
  // Example: a newline becomes "\a " and '<' becomes "\3c ". The trailing space ends the hex
  // escape, so a following hex digit is not read as part of it.
  std::string out = "\"";
  // A style sheet is raw text: no entities, only "</style" would end it.
  for (const char c : WithReplacementCharacters(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r' || c == '<') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\%x ", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// "66.7 %"; "-" with no record judged.
std::string YieldPercent(const YieldCounts& counts) {
  // Example: 2 passed of 3 judged gives "66.7 %".
  if (counts.records == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", counts.yield() * 100.0);
  return text;
}

// The word heading a group column; None falls back to "group".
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

// Only the four words are accepted; anything else, "none" included, gives nothing.
std::optional<GroupBy> ParseGroupBy(std::string_view text) {
  if (text == "station") return GroupBy::Station;
  if (text == "day") return GroupBy::Day;
  if (text == "operator") return GroupBy::Operator;
  if (text == "reference") return GroupBy::Reference;
  return std::nullopt;
}

// Line numbers count every line, blank and comment lines included, so errors point at the file's
// own lines. A name given twice is an error rather than being overwritten.
Limits ParseLimitsText(std::string_view text, const std::string& file) {
  Limits limits;
  std::map<std::string, int, std::less<>> named;  // the line each name was given on
  // The three UTF-8 byte-order-mark bytes are refused outright rather than being read as part of
  // the first name.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw std::runtime_error(file + ":1: starts with a byte-order mark; save the file as UTF-8 without one");
  }
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    // A last line without a newline is still read.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto where = file + ":" + std::to_string(number) + ": ";
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) throw std::runtime_error(where + "expected NAME = LOW..HIGH or NAME = VALUE±TOL");
    const std::string name(TrimBlanks(line.substr(0, eq)));
    // The value is parsed here but only judged after the name, so a line with both a bad name and
    // a bad value reports the name.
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

// The error_code overload does not throw. A folder gets its own message; any other failure shows
// up when the file is opened.
Limits LoadLimitsFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw std::runtime_error("limits file " + path + " is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open limits file " + path);
  std::ostringstream text;
  // The whole file is read into memory; only a read error sets bad().
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read limits file " + path);
  return ParseLimitsText(text.str(), path);
}

// The stations are ordinals without names, so they are joined in ordinal order. The figure gets no
// record ordinals, so its chart has no starts or DUTs.
Figures FiguresOf(std::string name, bool measurement, const std::vector<double>& values,
                  const std::vector<std::size_t>& stations, const Limits& limits) {
  Series series;
  series.values = values;
  series.stations.assign(stations.begin(), stations.end());
  return Compute(std::move(name), measurement, std::move(series), limits, nullptr);
}

// Gives the midnight, in milliseconds, that starts the earliest of the last `days` days counting
// newest's day. The floor division keeps negative times on the right day. Example: newest 2.5 days
// and days 2 give day 2 and a start of day 1. days ≤ 0 judges everything.
TimePoint RunRulesFrom(TimePoint newest, int days) {
  if (days <= 0) return std::numeric_limits<TimePoint>::min();
  constexpr TimePoint kDay = 24LL * 3600 * 1000;
  const TimePoint day = newest / kDay - (newest % kDay < 0 ? 1 : 0);
  return (day - (days - 1)) * kDay;
}

// The reference report and the figures-only detail each take their own path; only the full detail
// reads rows here.
Report BuildReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits, ReportDetail detail,
                   int runRuleDays) {
  // A reference is a fact of an entry's inputs, which the report's rows do not carry.
  if (by == GroupBy::Reference) return BuildReferenceReport(store, filter, limits);
  if (detail == ReportDetail::Figures) {
    // SummedReport may give nothing, in which case the streamed report is used instead.
    if (auto summed = SummedReport(store, filter, by, limits, runRuleDays)) return std::move(*summed);
    return StreamedReport(store, filter, by, limits, runRuleDays);
  }
  Accumulator all;
  Seen seen;
  std::map<std::string, Accumulator, std::less<>> groups;
  // Consecutive rows mostly share a record, so the group is looked up once per record.
  std::string lastId;
  Accumulator* last = nullptr;
  // The group is cached by record id; None never has a group.
  auto groupOf = [&](const RecordFacts& r) -> Accumulator* {
    if (by == GroupBy::None) return nullptr;
    if (last != nullptr && r.id == lastId) return last;
    lastId = r.id;
    switch (by) {
      case GroupBy::Station: last = &groups[std::string(r.station)]; break;
      case GroupBy::Operator: last = &groups[std::string(r.operator_)]; break;
      // Only Day reaches here, since None returns above and Reference never gets this far.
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
  // Each record's head registers it and counts its yield once, both overall and in its group.
  rows.head = [&](const RecordFacts& r) {
    seen.Add(r);
    all.counts.Add(r);
    if (Accumulator* g = groupOf(r)) g->counts.Add(r);
  };
  rows.adjusted = [&](const RecordFacts& r, EntryKind kind, const Row& asLeft) {
    Accumulator* g = groupOf(r);
    // Rows whose record came before its head, or in another order, are found by id in Seen.
    const std::uint32_t record = seen.Of(r);
    const std::size_t station = seen.station[record];
    for (const std::size_t i : AdjustedConstants(kind)) {
      const double v = ConstantValue(asLeft, i);
      all.constants[i].Add(v, station);
      // Record ordinals are kept only for "all", the one series drift is looked for in.
      all.constants[i].records.push_back(record);
      if (g != nullptr) g->constants[i].Add(v, station);
    }
  };
  rows.measured = [&](const RecordFacts& r, std::string_view name, double value) {
    Accumulator* g = groupOf(r);
    const std::uint32_t record = seen.Of(r);
    const std::size_t station = seen.station[record];
    // Pointers into std::map stay valid when other keys are inserted, so the cached series can be
    // reused while the name and group repeat.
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
  const TimePoint judgedFrom =
      RunRulesFrom(seen.started.empty() ? 0 : *std::ranges::max_element(seen.started), runRuleDays);
  for (std::size_t i = 0; i < kConstantCount; ++i) {
    FindDrift(ConstantNames()[i], all.constants[i].values, all.constants[i].records, seen, judgedFrom, report.drift);
  }
  for (const auto& [name, series] : all.measurements) {
    FindDrift(name, series.values, series.records, seen, judgedFrom, report.drift);
  }
  // The sort is stable, so each station keeps its figures' and rules' order.
  std::stable_sort(report.drift.begin(), report.drift.end(),
                   [](const Drift& a, const Drift& b) { return a.station < b.station; });
  // "all" is always the first group; the charts are drawn from the first group.
  report.groups.push_back(Finish("all", std::move(all), limits, seen.stations));
  for (auto& [key, acc] : groups) report.groups.push_back(Finish(key, std::move(acc), limits, seen.stations));
  // The record facts move into the report by ordinal, for the charts' hover text and start times.
  report.recordDut = std::move(seen.dut);
  report.recordStarted = std::move(seen.started);
  report.recordIdText = std::move(seen.idText);
  report.recordIdEnd = std::move(seen.idEnd);
  return report;
}

// A restore counts only as a restore even when it is open. A closed record with Outcome::None is
// counted nowhere.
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

// An ordinal past the end gives empty text.
std::string_view Report::RecordId(std::size_t i) const {
  if (i >= recordIdEnd.size()) return {};
  const std::uint32_t begin = i == 0 ? 0 : recordIdEnd[i - 1];
  return std::string_view(recordIdText).substr(begin, recordIdEnd[i] - begin);
}

// "%.6g" gives at most six significant digits. Example: 1234567 prints as "1.23457e+06".
std::string FigureNumber(double value) {
  if (!std::isfinite(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Levels in order CL, UCL, LCL, USL, LSL. The control limits need a positive short-term sigma, the
// spec limits a limit.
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

std::string LevelText(const ChartLevel& level, const Figures& f) {
  // The centre and control lines get one decimal more than the figure's resolution; the spec
  // limits keep the file's precision.
  return level.label + " " + WithUnit(level.value, FormatOf(f), level.kind == ChartLevel::Kind::SpecLimit ? 0 : 1);
}

// At least 1, even with no bins or all counts zero, so it can safely be a divisor.
int HistogramBins::most() const {
  const auto top = std::max_element(counts.begin(), counts.end());
  return top == counts.end() ? 1 : std::max(1, *top);
}

// A value equal to high would compute to the bin past the last, so the clamp puts it in the last
// bin. Equal ends are widened by 0.5 each way.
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
  // The columns are tab-separated with one header line. A yield row reuses the columns: n is the
  // records judged, mean the yield, passed the last column.
  std::string out = "group\tfigure\tname\tn\tmean\tsd\tmin\tmax\tlow\thigh\tcpk\toutside\tppk\tpassed\n";
  for (const auto& g : report.groups) {
    // The yield: n the records judged, mean the share of them that passed, and the passed ones in
    // a column of their own; the records left out of it, each kind on a line of its own.
    out += g.key + "\tyield\trecords\t" + std::to_string(g.records) + "\t" + Num(g.yield()) +
           "\t-\t-\t-\t-\t-\t-\t-\t-\t" + std::to_string(g.passed) + "\n";
    // Restores and open records get their own rows only when there are any.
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
      // The ids of the newest stretch, joined by commas.
      for (const auto& id : d.records) ids += (ids.empty() ? "" : ",") + id;
      out += "drift\t" + d.station + "\t" + d.name + "\t" + std::string(Name(d.rule)) + "\t" +
             std::to_string(d.breaks) + "\t" + ids + "\n";
    }
  }
  return out;
}

// A page with only a title: no generation time, software, filter or limits file.
std::string ReportHtml(const Report& report, std::string_view title) {
  ReportPage page;
  page.title = std::string(title);
  return ReportHtml(report, page);
}

std::string ReportHtml(const Report& report, const ReportPage& page) {
  std::ostringstream html;
  // The filter and generation time repeated in every printed page's head through CSS.
  const std::string about = std::string(page.generated != 0 ? "Generated " + FormatTime(page.generated) + ". " : "") +
                            "Records: " + (page.filter.empty() ? std::string("all records") : page.filter) + ".";
  html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
       << HtmlText(page.title) << "</title><style>"
       << "body{font-family:'DejaVu Sans',sans-serif;margin:1em;color:#222;max-width:100%}"
          "h1{font-size:1.4em;overflow-wrap:anywhere}.about{color:#555;overflow-wrap:anywhere}"
          ".scroll{overflow-x:auto;max-width:100%}table{border-collapse:collapse;margin:.5em 0 1.5em}"
          "td,th{border:1px solid #bbb;padding:.2em .5em;text-align:right}th{background:#eee}"
          "td.name,th.name{text-align:left}td.ids{overflow-wrap:anywhere;min-width:12em}td.keep{white-space:nowrap}"
          "td.bad{background:#fcc}.chart{margin:.2em 1em .2em 0;font-size:11px;max-width:100%;height:auto}"
          ".charts{display:flex;flex-wrap:wrap}.frame{fill:none;stroke:#888}"
          ".mean{stroke:#06c}.sigma{stroke:#e80;stroke-dasharray:4 3}.limit{stroke:#c00;stroke-width:1.5}"
          ".mean-label{fill:#06c}.sigma-label{fill:#b60}.limit-label{fill:#c00}.leader{stroke:#999;fill:none}"
          ".values{fill:none;stroke:#333;stroke-width:1}.range{stroke:#aaa}.point{fill:#333}.bin{fill:#69c}"
          ".outside{fill:#c00}.outside-label{fill:#c00}"
          // Paper: A4 or Letter, whichever the printer takes; the filter and time in every page's head.
          "@page{margin:14mm 12mm 14mm 12mm;@top-left{content:"
       << CssString(page.title) << ";font:8pt sans-serif;color:#555}@top-right{content:" << CssString(about)
       << ";font:8pt sans-serif;color:#555}@bottom-right{content:\"page \" counter(page) \" of \" counter(pages);"
          "font:8pt sans-serif;color:#555}}"
          "@media print{body{margin:0;font-size:9pt}.scroll{overflow:visible}table{font-size:7.5pt;width:100%;"
          "margin:.3em 0 1em}td,th{padding:.1em .25em}thead{display:table-header-group}tr{break-inside:avoid}"
          "h2{break-after:avoid;font-size:12pt}.figure{break-inside:avoid}.figure h3{margin:.6em 0 .1em;font-size:10pt}"
          ".charts{flex-wrap:nowrap;gap:2%}.chart{width:49%;margin:0}}"
          "</style></head><body>\n<h1>"
       << HtmlText(page.title) << "</h1>\n<p class=\"about\">";
  if (page.generated != 0) html << "Generated " << HtmlText(FormatTime(page.generated)) << ". ";
  if (!page.software.empty()) html << "By " << HtmlText(page.software) << ". ";
  html << "Records: " << HtmlText(page.filter.empty() ? std::string("all records") : page.filter) << ". Limits: "
       << HtmlText(page.limitsFile.empty() ? std::string("none") : page.limitsFile) << ".</p>\n";
  html << "<h2>Yield by " << GroupTitle(report.by) << "</h2>\n<div class=\"scroll\"><table><thead><tr><th class=\"name\">"
       << GroupTitle(report.by)
       << "</th><th>records</th><th>pass</th><th>yield</th><th title=\"left out of the yield\">restores</th>"
          "<th title=\"left out of the yield: not closed yet\">open</th></tr></thead>\n";
  for (const auto& g : report.groups) {
    html << "<tr><td class=\"name\">" << HtmlText(g.key) << "</td><td>" << g.records << "</td><td>" << g.passed
         << "</td><td>" << YieldPercent(g) << "</td><td>" << g.restores << "</td><td>" << g.open << "</td></tr>\n";
  }
  html << "</table></div>\n<p>The yield is the share of the records judged that passed. Left out of it: restores "
          "(they put back another record's row and judge no pack), records not closed yet, and start-ups that "
          "calibrated and verified nothing.</p>\n";
  for (const auto& g : report.groups) {
    html << "<h2>Figures: " << HtmlText(g.key) << "</h2>\n<div class=\"scroll\"><table><thead><tr><th class=\"name\">"
            "figure</th><th class=\"name\">unit</th><th>n</th><th>mean</th><th>sd</th><th>min</th><th>max</th>"
            "<th>low</th><th>high</th><th title=\"against the short-term sigma\">Cpk</th>"
            "<th title=\"against the overall standard deviation\">Ppk</th><th>outside</th></tr></thead>\n";
    for (const auto& f : g.figures) {
      // The check figure is tabled separately below.
      if (f.name == kCheckName) continue;
      const FigureFormat format = FormatOf(f);
      const int d = format.decimals;
      html << "<tr><td class=\"name\">" << HtmlText(f.name) << "</td><td class=\"name\">" << HtmlText(format.unit)
           << "</td><td>" << f.n() << "</td><td>" << FixedNumber(f.mean, d + 1) << "</td><td>"
           << FixedNumber(f.sd, d + 1) << "</td><td>" << FixedNumber(f.min, d) << "</td><td>" << FixedNumber(f.max, d)
           << "</td><td>" << (f.limit ? FixedNumber(f.limit->low, d) : "-") << "</td><td>"
           << (f.limit ? FixedNumber(f.limit->high, d) : "-") << "</td><td"
           << (f.cpk && *f.cpk < 1.33 ? " class=\"bad\"" : "") << ">" << (f.cpk ? FixedNumber(*f.cpk, 2) : "-")
           << "</td><td" << (f.ppk && *f.ppk < 1.33 ? " class=\"bad\"" : "") << ">"
           << (f.ppk ? FixedNumber(*f.ppk, 2) : "-") << "</td><td" << (f.outside > 0 ? " class=\"bad\"" : "") << ">"
           << (f.limit ? std::to_string(f.outside) : "-") << "</td></tr>\n";
    }
    html << "</table></div>\n";
  }
  html << "<p>Cpk: against the short-term sigma (average moving range of each station's consecutive values / "
       << kD2 << "); Ppk: against the overall standard deviation. Mean and sd carry one decimal more than the "
                  "figure's resolution.</p>\n";
  // The on/off checks are counted, not charted.
  bool checks = false;
  for (const auto& g : report.groups) {
    for (const auto& f : g.figures) {
      if (f.name != kCheckName) continue;
      if (!checks) {
        html << "<h2>Checks</h2>\n<div class=\"scroll\"><table><thead><tr><th class=\"name\">"
             << GroupTitle(report.by) << "</th><th class=\"name\">check</th><th>n</th><th>off</th><th>on</th></tr>"
             << "</thead>\n";
        checks = true;
      }
      // Its values are 0 and 1: their mean is the share that was on.
      const auto on = static_cast<std::size_t>(std::lround(f.mean * static_cast<double>(f.n())));
      html << "<tr><td class=\"name\">" << HtmlText(g.key) << "</td><td class=\"name\">calibration mode after the run"
           << "</td><td>" << f.n() << "</td><td>" << f.n() - on << "</td><td" << (on > 0 ? " class=\"bad\"" : "")
           << ">" << on << "</td></tr>\n";
    }
  }
  if (checks) html << "</table></div>\n";
  if (!report.drift.empty()) {
    html << "<h2>Run rules broken (per station, individuals chart)</h2>\n<div class=\"scroll\"><table><thead><tr>"
            "<th class=\"name\">station</th><th class=\"name\">figure</th><th class=\"name\">rule</th><th>breaks</th>"
            "<th class=\"name\">DUTs of the newest</th><th class=\"name\">its last start</th></tr></thead>\n";
    for (const Drift& d : report.drift) {
      std::string duts;
      // The records' ids stand in when the stretch has no DUTs.
      for (const auto& dut : d.duts.empty() ? d.records : d.duts) duts += (duts.empty() ? "" : ", ") + dut;
      html << "<tr><td class=\"name keep\">" << HtmlText(d.station) << "</td><td class=\"name\">" << HtmlText(d.name)
           << "</td><td class=\"name keep\">" << Name(d.rule) << "</td><td>" << d.breaks
           << "</td><td class=\"name ids\">" << HtmlText(duts) << "</td><td class=\"name keep\">"
           << HtmlText(FormatTime(d.last).substr(0, 16)) << "</td></tr>\n";
    }
    html << "</table></div>\n";
  }
  html << "<h2>Control charts and histograms (all records)</h2>\n";
  // Charts are drawn only for the first group, the "all" group that BuildReport puts first.
  for (const auto& f : report.groups.front().figures) {
    if (f.name == kCheckName) continue;
    html << "<section class=\"figure\"><h3>" << HtmlText(f.name) << " (n=" << f.n() << ")</h3>\n<div class=\"charts\">"
         << ControlChart(f, report) << Histogram(f) << "</div></section>\n";
  }
  html << "</body></html>\n";
  return html.str();
}

// An F4-coded constant gets four decimals and any other constant none. A name that is not a known
// constant gets no unit and three decimals.
FigureFormat FormatOf(const Figures& f) {
  if (!f.measurement) {
    const auto& names = ConstantNames();
    const auto it = std::ranges::find(names, f.name);
    if (it == names.end()) return {"", 3};
    const auto index = static_cast<std::size_t>(it - names.begin());
    return {ConstantUnit(index), ConstantCodingOf(index).type == "F4" ? 4 : 0};
  }
  // The verify readings: the gauge's millivolts and milliamperes to a tenth, its degrees to a hundredth.
  if (f.name == "voltage") return {"mV", 1};
  if (f.name == "current") return {"mA", 1};
  if (f.name == "temp0" || f.name == "temp1") return {"°C", 2};
  return {"", 3};
}

// Example: -0.04 at one decimal prints "-0.0", which becomes "0.0".
std::string FixedNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out = text;
  // "-0.0" is 0.
  if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

// Labels are sorted by wanted position and placed in two passes. Example: wanted {50, 55}, gap 13,
// low 11, high 200 give {50, 63}; with high 60 the second is held at 60 and the first pushed up to
// 47.
std::vector<double> SpreadLabels(const std::vector<double>& wanted, double gap, double low, double high) {
  std::vector<std::size_t> order(wanted.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return wanted[i]; });
  std::vector<double> placed(wanted.size());
  // Down from the top, each at least a gap below the one above; then up from the bottom edge.
  for (std::size_t k = 0; k < order.size(); ++k) {
    double p = std::max(wanted[order[k]], low);
    if (k > 0) p = std::max(p, placed[order[k - 1]] + gap);
    placed[order[k]] = p;
  }
  // When labels are crowded against the bottom, this pass may move the topmost ones above low.
  for (std::size_t k = order.size(); k-- > 0;) {
    double p = std::min(placed[order[k]], high);
    if (k + 1 < order.size()) p = std::min(p, placed[order[k + 1]] - gap);
    placed[order[k]] = p;
  }
  return placed;
}

}  // namespace kv::records
