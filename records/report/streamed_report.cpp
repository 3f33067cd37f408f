// A report from one walk of the rows, in memory that does not grow with them.
#include "records/report/streamed_report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "records/model/constants.h"
#include "records/report/figure_sums.h"
#include "records/report/run_rule_watch.h"
#include "records/report/run_rules.h"

namespace kv::records {

namespace {

// A temporary file written front to back, then read back once the same way, through a buffer of
// its own; gone once closed (it is unlinked as soon as it is made), so a report that fails leaves
// nothing behind.
class SpillFile {
 public:
  SpillFile() : buffer_(kBufferBytes) {
    const char* dir = std::getenv("TMPDIR");
    folder_ = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    std::string path = folder_ + "/calrec-report-XXXXXX";
    fd_ = mkstemp(path.data());
    if (fd_ < 0) Fail("make", errno);
    unlink(path.c_str());
  }
  ~SpillFile() { close(fd_); }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  void Write(const void* data, std::size_t size) {
    if (used_ + size > buffer_.size()) Flush();
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
  }
  // From the start again, for reading.
  void Rewind() {
    Flush();
    if (lseek(fd_, 0, SEEK_SET) < 0) Fail("read", errno);
    used_ = 0;
    at_ = 0;
  }
  // False at the end of the file.
  bool Read(void* data, std::size_t size) {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
      if (at_ == used_) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("read", errno);
        if (got == 0) return false;
        used_ = static_cast<std::size_t>(got);
        at_ = 0;
      }
      const std::size_t part = std::min(size, used_ - at_);
      std::memcpy(out, buffer_.data() + at_, part);
      at_ += part;
      out += part;
      size -= part;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  void Flush() {
    for (std::size_t done = 0; done < used_;) {
      const ssize_t put = ::write(fd_, buffer_.data() + done, used_ - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) Fail("write", put < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(put);
    }
    used_ = 0;
  }

  [[noreturn]] void Fail(const char* verb, int error) const {
    throw std::runtime_error(std::string("cannot ") + verb + " the report's temporary file in " + folder_ +
                             " (TMPDIR): " + std::strerror(error));
  }

  std::string folder_;  // where it is made: TMPDIR, else /tmp
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;  // bytes in the buffer: to write, or read from the file
  std::size_t at_ = 0;    // reading: the next byte in the buffer
};

// One value of a station's chart, waiting for the chart's centre line and sigma.
struct SpilledValue {
  std::uint32_t series;  // an index into Walk::series
  std::uint32_t record;  // the ordinal of its record's run of rows
  double value;
  TimePoint started;  // its record's
};

// One station's values of one figure within one group, summed as they come.
struct SeriesSums {
  StationSums sums;
  std::uint32_t series = 0;  // in the group of all records: its index in Walk::series
};

// The sums of one group: per figure slot (the constants in table order, then measurements in the
// order first seen), per station ordinal.
struct GroupSums {
  YieldCounts counts;
  std::vector<std::vector<SeriesSums>> figures;

  SeriesSums& At(std::size_t slot, std::size_t station) {
    if (figures.size() <= slot) figures.resize(slot + 1);
    auto& stations = figures[slot];
    if (stations.size() <= station) stations.resize(station + 1);
    return stations[station];
  }
};

// Where a figure stands in a group's table: constants in table order, then measurements by name.
std::tuple<bool, std::size_t, std::string_view> FigureOrder(std::size_t slot, std::string_view name) {
  if (slot < kConstantCount) return {false, slot, {}};
  return {true, 0, name};
}

class Walk {
 public:
  Walk(GroupBy by, const Limits& limits, int runRuleDays) : by_(by), limits_(limits), runRuleDays_(runRuleDays) {
    for (std::size_t i = 0; i < kConstantCount; ++i) limitOf_.push_back(LimitOf(ConstantNames()[i]));
  }

  ReportRows Rows() {
    ReportRows rows;
    rows.head = [this](const RecordFacts& r) {
      Enter(r);
      all_.counts.Add(r);
      if (group_ != nullptr) group_->counts.Add(r);
    };
    rows.adjusted = [this](const RecordFacts& r, EntryKind kind, const Row& asLeft) {
      Enter(r);
      for (const std::size_t i : AdjustedConstants(kind)) Add(i, ConstantValue(asLeft, i));
    };
    rows.measured = [this](const RecordFacts& r, std::string_view name, double value) {
      Enter(r);
      // Names come in a few kinds, over and over.
      if (lastSlot_ == 0 || name != lastName_) {
        lastSlot_ = MeasurementSlot(name);
        lastName_ = name;
      }
      Add(lastSlot_, value);
    };
    return rows;
  }

  Report Finish() {
    Report report;
    report.by = by_;
    report.groups.push_back(GroupFigures("all", all_));
    for (const auto& [key, sums] : groups_) report.groups.push_back(GroupFigures(key, sums));
    report.drift = FindDrift();
    return report;
  }

 private:
  // A figure's values from one station.
  struct Series {
    std::size_t slot;
    std::size_t station;
  };
  // A rule one series breaks: how often, and the record runs of the newest stretch's points.
  struct Found {
    std::size_t series;
    RunRule rule;
    int breaks;
    std::vector<std::uint32_t> records;
  };

  std::optional<Limit> LimitOf(std::string_view name) const {
    const auto it = limits_.find(name);
    return it == limits_.end() ? std::nullopt : std::optional<Limit>(it->second);
  }

  std::size_t MeasurementSlot(std::string_view name) {
    const auto it = measurementSlot_.find(std::string(name));
    if (it != measurementSlot_.end()) return it->second;
    const std::size_t slot = kConstantCount + measurementSlot_.size();
    measurementSlot_.emplace(std::string(name), slot);
    if (figureNames_.size() <= slot) figureNames_.resize(slot + 1);
    figureNames_[slot] = std::string(name);
    limitOf_.push_back(LimitOf(name));
    return slot;
  }

  // The record of the rows that follow: a new run of rows when it is not the last one's.
  void Enter(const RecordFacts& r) {
    if (inRecord_ && r.id == recordId_) return;
    inRecord_ = true;
    recordId_.assign(r.id);
    recordStarted_ = r.started;
    newest_ = std::max(newest_, r.started);
    ++recordOrdinal_;
    const std::int64_t started = r.started;
    const auto size = static_cast<std::uint32_t>(r.id.size());
    records_.Write(&started, sizeof started);
    records_.Write(&size, sizeof size);
    records_.Write(r.id.data(), r.id.size());

    const auto [station, added] = stationIndex_.try_emplace(std::string(r.station), stationNames_.size());
    if (added) stationNames_.emplace_back(r.station);
    station_ = station->second;
    group_ = nullptr;
    if (by_ == GroupBy::None) return;
    std::string key;
    switch (by_) {
      case GroupBy::Station: key = r.station; break;
      case GroupBy::Operator: key = r.operator_; break;
      default: key = FormatTime(r.started).substr(0, 10); break;  // the UTC day
    }
    group_ = &groups_[key];
  }

  void Add(std::size_t slot, double v) {
    const std::optional<Limit>& limit = limitOf_[slot];
    SeriesSums& mine = all_.At(slot, station_);
    if (mine.sums.n + mine.sums.wild == 0) {
      mine.series = static_cast<std::uint32_t>(series_.size());
      series_.push_back({slot, station_});
    }
    AddToSums(mine.sums, v, limit);
    const SpilledValue spilled{mine.series, recordOrdinal_, v, recordStarted_};
    values_.Write(&spilled, sizeof spilled);
    if (group_ != nullptr) {
      SeriesSums& grouped = group_->At(slot, station_);
      AddToSums(grouped.sums, v, limit);
    }
  }

  std::string FigureName(std::size_t slot) const {
    return slot < kConstantCount ? ConstantNames()[slot] : figureNames_[slot];
  }

  // The figures of one group in table order, each station's sums joined in order of its name.
  Group GroupFigures(std::string key, const GroupSums& sums) const {
    Group g;
    g.key = std::move(key);
    static_cast<YieldCounts&>(g) = sums.counts;
    std::vector<std::size_t> slots;
    for (std::size_t slot = 0; slot < sums.figures.size(); ++slot) slots.push_back(slot);
    std::ranges::sort(slots, {}, [&](std::size_t slot) { return FigureOrder(slot, figureNames_[slot]); });
    for (const std::size_t slot : slots) {
      std::vector<StationSums> stations;
      for (std::size_t s = 0; s < sums.figures[slot].size(); ++s) {
        if (sums.figures[slot][s].sums.n + sums.figures[slot][s].sums.wild == 0) continue;
        stations.push_back(sums.figures[slot][s].sums);
        stations.back().station = stationNames_[s];
      }
      if (stations.empty()) continue;
      std::ranges::stable_sort(stations, {}, &StationSums::station);
      g.figures.push_back(FiguresFromSums(FigureName(slot), slot >= kConstantCount, stations, limitOf_[slot]));
    }
    return g;
  }

  // Each station's values of each figure on their own individuals chart: centre line their mean,
  // sigma their short-term one; the values read back from the temporary file in time order.
  std::vector<Drift> FindDrift() {
    std::vector<std::unique_ptr<RunRuleWatch>> watches(series_.size());
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const StationSums& s = all_.figures[series_[i].slot][series_[i].station].sums;
      if (s.n + s.wild < 2) continue;
      watches[i] = std::make_unique<RunRuleWatch>(MeanOf(s), *SigmaShortOf(s));
    }
    values_.Rewind();
    const TimePoint judgedFrom = RunRulesFrom(recordOrdinal_ == 0 ? 0 : newest_, runRuleDays_);
    SpilledValue v{};
    while (values_.Read(&v, sizeof v)) {
      if (watches[v.series] && v.started >= judgedFrom) watches[v.series]->Add(v.value, v.record);
    }

    std::vector<Found> found;
    for (std::size_t i = 0; i < watches.size(); ++i) {
      if (!watches[i]) continue;
      const auto rules = watches[i]->Result();
      for (std::size_t rule = 0; rule < rules.size(); ++rule) {
        if (rules[rule].breaks > 0) found.push_back({i, static_cast<RunRule>(rule), rules[rule].breaks, rules[rule].newest});
      }
    }
    // By station, figure (in table order), rule.
    std::ranges::sort(found, {}, [&](const Found& f) {
      const Series& s = series_[f.series];
      return std::tuple(std::string_view(stationNames_[s.station]), FigureOrder(s.slot, figureNames_[s.slot]), f.rule);
    });
    const auto heads = RecordsOf(found);
    std::vector<Drift> drift;
    for (const Found& f : found) {
      const Series& s = series_[f.series];
      Drift d{stationNames_[s.station], FigureName(s.slot), f.rule, f.breaks, {}, {}, 0};
      for (const std::uint32_t record : f.records) {
        const auto& [id, started] = heads.at(record);
        if (d.records.empty() || d.records.back() != id) d.records.push_back(id);
        d.last = std::max(d.last, started);
      }
      drift.push_back(std::move(d));
    }
    return drift;
  }

  // The id and start of each record run the found breaks name, read back from the temporary file.
  std::unordered_map<std::uint32_t, std::pair<std::string, TimePoint>> RecordsOf(const std::vector<Found>& found) {
    std::unordered_map<std::uint32_t, std::pair<std::string, TimePoint>> heads;
    for (const auto& f : found) {
      for (const std::uint32_t record : f.records) heads.try_emplace(record);
    }
    if (heads.empty()) return heads;
    records_.Rewind();
    std::int64_t started = 0;
    std::uint32_t size = 0;
    std::string id;
    for (std::uint32_t ordinal = 1; records_.Read(&started, sizeof started); ++ordinal) {
      if (!records_.Read(&size, sizeof size)) break;
      id.resize(size);
      if (size > 0 && !records_.Read(id.data(), size)) break;
      if (const auto it = heads.find(ordinal); it != heads.end()) it->second = {id, started};
    }
    return heads;
  }


  GroupBy by_;
  const Limits& limits_;
  int runRuleDays_;
  std::vector<std::optional<Limit>> limitOf_;        // by slot
  std::vector<std::string> figureNames_ = std::vector<std::string>(kConstantCount);  // of measurements, by slot
  std::map<std::string, std::size_t, std::less<>> measurementSlot_;
  std::size_t lastSlot_ = 0;  // of the measurement last named; 0: none yet
  std::string lastName_;

  std::unordered_map<std::string, std::size_t> stationIndex_;
  std::vector<std::string> stationNames_;
  std::size_t station_ = 0;

  GroupSums all_;
  std::map<std::string, GroupSums, std::less<>> groups_;  // by key
  GroupSums* group_ = nullptr;                            // the current record's

  bool inRecord_ = false;
  std::string recordId_;
  std::uint32_t recordOrdinal_ = 0;
  TimePoint recordStarted_ = 0;
  TimePoint newest_ = std::numeric_limits<TimePoint>::min();  // the newest record's start
  std::vector<Series> series_;
  SpillFile values_;
  SpillFile records_;
};

}  // namespace

Report StreamedReport(RecordStore& store, const Filter& filter, GroupBy by, const Limits& limits, int runRuleDays) {
  Walk walk(by, limits, runRuleDays);
  store.ForEachReportRow(filter, walk.Rows());
  return walk.Finish();
}

}  // namespace kv::records
