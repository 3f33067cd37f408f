// Figures over many records: per calibration constant and verify measurement n, mean,
// standard deviation, min, max, and against limits Cpk, Ppk and the count outside; the yield
// per group; and the run rules each station's values break. A constant's values are the
// as-left values of the done entries that adjust it.
//
// Cpk is read against the short-term sigma (the average moving range of consecutive values of
// one station, in time order, over d2), Ppk against the overall standard deviation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/model/limit.h"
#include "records/model/record_store.h"
#include "records/report/run_rules.h"

namespace kv::records {

// Reference: one group per reference instrument (by serial), each constant from the entries whose
// actual value that instrument measured; "typed" for those from typed values.
enum class GroupBy { None, Station, Day, Operator, Reference };

std::optional<GroupBy> ParseGroupBy(std::string_view text);

// Limits by constant name ("Coulomb Counter Offset") or measurement name ("voltage").
using Limits = std::map<std::string, Limit, std::less<>>;

// A limits file: one "NAME = LIMITS" a line; blank lines and lines starting with '#' skipped.
// Throws std::runtime_error "<file>:<line>: <what is wrong>".
Limits ParseLimitsText(std::string_view text, const std::string& file);
Limits LoadLimitsFile(const std::string& path);

struct Figures {
  std::string name;
  bool measurement = false;  // a verify measurement, else a calibration constant
  std::vector<double> values;  // in the order recorded; none when the report was summed by the store
  std::size_t count = 0;       // how many values
  double mean = 0;
  double sd = 0;  // sample standard deviation; 0 below two values
  std::optional<double> sigmaShort;  // average moving range / d2, per station in time order
  double min = 0;
  double max = 0;
  std::optional<Limit> limit;
  std::optional<double> cpk;  // with limits and a short-term sigma above 0
  std::optional<double> ppk;  // with limits and a standard deviation above 0
  // Of the "all" group only: each value's record, an index into Report::recordDut/recordStarted.
  std::vector<std::uint32_t> records;
  int outside = 0;            // values outside the limits
  std::size_t n() const { return count; }
};

// The records of a group as the yield counts them. Judged: each closed record that calibrated or
// verified a pack. Left out: a restore (it puts back another record's row and judges no pack),
// a record not closed yet (in progress, or its writer ended and no writer has opened the file
// since), both counted here on their own; and a start-up that calibrated and verified nothing.
struct YieldCounts {
  int records = 0;  // judged
  int passed = 0;   // of them, `pass`
  int restores = 0;
  int open = 0;
  void Add(const RecordFacts& record);
  double yield() const { return records > 0 ? static_cast<double>(passed) / records : 0.0; }
};

struct Group : YieldCounts {
  std::string key;  // "all", a station, a day (YYYY-MM-DD, UTC) or an operator
  std::vector<Figures> figures;  // constants in table order, then measurements by name
};

// A run rule one station's values of one figure break: how often, and the records of the
// points of the newest stretch that broke it (over a long history some stretches break a rule by
// chance; the newest is the one to act on).
struct Drift {
  std::string station;
  std::string name;  // the constant or measurement
  RunRule rule = RunRule::BeyondThreeSigma;
  int breaks = 0;                    // separate stretches that broke it
  std::vector<std::string> records;  // of the newest stretch: ids, oldest first
  std::vector<std::string> duts;     // their DUTs, when the report read them (ReportDetail::Values)
  TimePoint last = 0;                // the start of the newest of them
};

struct Report {
  GroupBy by = GroupBy::None;
  std::vector<Group> groups;  // by key; with GroupBy::None the one group "all"
  // Per station and figure, on the individuals chart of that station's values (centre line
  // their mean, sigma their short-term sigma): by station, figure, rule.
  std::vector<Drift> drift;
  // Each record that gave a value: its DUT and start, for the charts.
  std::vector<std::string> recordDut;
  std::vector<TimePoint> recordStarted;
  // Their ids, end to end in one text: RecordId(i) is the id of record i.
  std::string recordIdText;
  std::vector<std::uint32_t> recordIdEnd;
  std::string_view RecordId(std::size_t i) const;
};

// A number as the report writes it: six significant digits, "-" for none.
std::string FigureNumber(double value);

// How the page writes a figure's values: its unit ("mV", "0.1 °C", "" for none) and the decimals
// of its resolution (a constant's: 0 for integers, 4 for gains; a measurement's as it is read).
struct FigureFormat {
  std::string unit;
  int decimals = 0;
};
FigureFormat FormatOf(const Figures& f);
// `value` at `decimals` places, "-" when not finite; a minus sign, never "-0".
std::string FixedNumber(double value, int decimals);

// Positions for labels along one axis, each as near its wish as can be, at least `gap` apart and
// within [low, high] (when they fit there at all): in the order of `wanted`.
std::vector<double> SpreadLabels(const std::vector<double>& wanted, double gap, double low, double high);

// A line across an individuals chart: the centre line (the mean), UCL and LCL at ±3
// short-term sigma (when there is one above 0), and the limits (USL above LSL), in this order.
struct ChartLevel {
  enum class Kind { Centre, ControlLimit, SpecLimit };
  Kind kind = Kind::Centre;
  std::string label;  // "CL", "UCL", "LCL", "USL", "LSL"
  double value = 0;
};
std::vector<ChartLevel> ControlChartLevels(const Figures& f);
// A line's label as the page writes it ("UCL -1162.3", "USL 4005.0 mV"): the value at the
// figure's resolution (the centre line and control limits one decimal finer) with its unit.
std::string LevelText(const ChartLevel& level, const Figures& f);

// The histogram's bins: kHistogramBins of equal width over the values' range widened to the
// limits (one unit wide around a single value); each value in one bin, the last bin closed.
inline constexpr int kHistogramBins = 30;
struct HistogramBins {
  double low = 0;
  double high = 0;
  std::vector<int> counts;  // kHistogramBins of them
  double width() const { return (high - low) / static_cast<double>(counts.size()); }
  int most() const;         // the highest count, at least 1 (a count axis's top)
};
HistogramBins BinValues(const Figures& f);

// What a page says of itself beside the figures.
struct ReportPage {
  std::string title;        // names what the filter took
  std::string filter;       // "station=A since=2026-12-01", "all records"
  std::string limitsFile;   // "" without limits
  std::string software;     // "calrec 1.0.0.4"
  TimePoint generated = 0;  // 0: not said
};

// What a caller reads of a report: every value (charts, the HTML page), or the figures alone
// (the text, the run rules), read in one walk in memory that does not grow with the records
// (records/report/streamed_report.h).
enum class ReportDetail { Values, Figures };

// The run rules judge each station's values of the report's last `runRuleDays` UTC days, those
// up to the day of the newest record the filter takes (0: every value), on a chart whose centre
// line and sigma are those of all the values the filter takes: a drift is what the newest
// production shows, and a report over years reads the values of its last days only. `calrec
// report` judges kRunRuleDays. With ReportDetail::Figures and a store that keeps sums per day (the
// line's database) the figures come from them (records/report/summed_report.h).
inline constexpr int kRunRuleDays = 7;
Report BuildReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits,
                   ReportDetail detail = ReportDetail::Values, int runRuleDays = 0);

// The first moment whose values the run rules judge: the start of the UTC day `days - 1` before
// the day of `newest`; with `days` 0, the earliest there is.
TimePoint RunRulesFrom(TimePoint newest, int days);

// One figure from its values in record order, each with its station's ordinal (for the
// short-term sigma, which is taken within each station).
Figures FiguresOf(std::string name, bool measurement, const std::vector<double>& values,
                  const std::vector<std::size_t>& stations, const Limits& limits);

// Tab-separated lines with a header: group, figure, name, n, mean, sd, min, max, low, high,
// cpk, outside, ppk, passed; per group first its "yield" line (name "records": n = the records
// judged, mean = the yield, passed = how many passed), then a "yield" line each for the restores
// and the open records left out of it ("restores", "open": n = how many), when there are. When a run rule is broken, after an empty line, a second table with its header:
// drift, station, name, rule, breaks, records (the newest stretch's ids joined by ',').
std::string ReportText(const Report& report);

// The same as one self-contained HTML page (no external resources, readable on a narrow
// screen): what it is (generated when, by which version, the filter, the limits file), then per
// figure an individuals control chart (sequence on the x axis, first and last start beneath,
// each point's DUT on hover when the values are drawn one by one; the centre line, UCL and LCL
// at ±3 short-term sigma and the limits, each labelled with its value) and a histogram with a
// count axis.
std::string ReportHtml(const Report& report, const ReportPage& page);
std::string ReportHtml(const Report& report, std::string_view title);

}  // namespace kv::records
