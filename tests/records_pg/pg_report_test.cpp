// The line's report read in one walk that keeps no value: the text of `calrec report` over the
// line database is, to the byte, that of the station file's report holding every value, for every
// grouping and filter, with every run rule broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "formats/number_formats.h"
#include "pg_server.h"
#include "record_samples.h"
#include "records/line/pg_connection.h"
#include "records/line/pg_figure_sums.h"
#include "records/line/pg_store.h"
#include "records/model/constants.h"
#include "records/report/certificate.h"
#include "records/report/figure_sums.h"
#include "records/report/report.h"
#include "records/report/summed_report.h"
#include "records/station/sqlite_store.h"
#include "support/temp_dir.h"

namespace kv::records {

namespace {

constexpr std::size_t kCcOffset = 2;  // "Coulomb Counter Offset" in table order

// A row holding `value` as the constant `index` (an integer type, or an F4 gain).
void SetConstant(Row& row, std::size_t index, double value) {
  const ConstantCoding c = ConstantCodingOf(index);
  if (c.type == "F4") {
    const auto bytes = ParseRowHex(*EncodeF4Hex(value) + std::string(56, '0'));
    std::copy_n(bytes->begin(), 4, row.begin() + static_cast<std::ptrdiff_t>(c.position));
    return;
  }
  const auto raw = static_cast<int>(value);
  if (c.type == "U1" || c.type == "I1") {
    row[c.position] = static_cast<std::uint8_t>(raw & 0xFF);
  } else {
    row[c.position] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
    row[c.position + 1] = static_cast<std::uint8_t>(raw & 0xFF);
  }
}

// One station's history built to break every run rule, on a constant and on a measurement:
// quiet values around a level, one far out, two of three beyond 2 sigma, a run held above the
// centre line; with a measurement whose values are all equal (0.1, whose sum is not exact) and
// one that a single record has.
std::vector<Record> DriftingStation(const std::string& station, TimePoint first) {
  std::vector<double> steps;
  for (int i = 0; i < 16; ++i) steps.push_back(i % 2 == 0 ? 0.1 : 0.9);
  steps.push_back(12.7);  // beyond 3 sigma
  for (int i = 0; i < 6; ++i) steps.push_back(i % 2 == 0 ? 0.1 : 0.9);
  for (const double v : {5.6, 0.5, 5.4}) steps.push_back(v);  // 2 of 3 beyond 2 sigma
  for (int i = 0; i < 6; ++i) steps.push_back(i % 2 == 0 ? 0.1 : 0.9);
  for (int i = 0; i < 9; ++i) steps.push_back(3.6 + 0.1 * (i % 3));  // 8 on one side, 4 of 5 beyond 1 sigma
  for (int i = 0; i < 4; ++i) steps.push_back(i % 2 == 0 ? 0.1 : 0.9);

  std::vector<Record> records;
  for (std::size_t n = 0; n < steps.size(); ++n) {
    Record r = test::SampleRecord(static_cast<int>(n), station);
    r.started = first + static_cast<TimePoint>(n) * 7 * 3'600'000;  // over several days
    r.ended = r.started + 900;
    r.meta.operator_ = n % 3 == 0 ? "anna" : "bert";
    for (Entry& e : r.entries) {
      e.started = r.started + e.seq * 100;
      e.ended = e.started + 50;
    }
    Entry& cc = r.entries.front();  // a CC offset entry
    cc.result = EntryResult::Done;
    cc.asLeft = Row{};
    SetConstant(*cc.asLeft, kCcOffset, -20 + static_cast<int>(steps[n] * 3));
    for (Measurement& m : r.measurements) {
      if (m.name == "voltage") m.value = 4000 + steps[n];
      if (m.name == "temp0") m.value = 0.1;
      if (m.name == "current") m.value = n == 5 ? std::optional<double>(-1250.5) : std::nullopt;
    }
    r.outcome = n % 7 == 3 ? Outcome::Fail : n % 11 == 4 ? Outcome::None : Outcome::Pass;
    records.push_back(std::move(r));
  }
  return records;
}

TEST(LineReport, TheWalkKeepingNoValueGivesTheStationFilesTextToTheByte) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  // Sample records carry rows of every byte pattern: gains of every exponent and sign, offsets
  // of both signs.
  std::vector<Record> records = test::SampleRecords(30, "st-01", 1'765'000'000'000);
  for (auto more : {test::SampleRecords(20, "st-02", 1'765'000'010'500), DriftingStation("st-03", 1'765'000'020'000),
                    DriftingStation("st-00", 1'765'000'021'000)}) {
    records.insert(records.end(), more.begin(), more.end());
  }
  std::ranges::sort(records, {}, &Record::started);
  // A restore is left out of the yield by both walks, found by an entry of its kind that did not
  // end done.
  Entry restore = records[7].entries.back();
  restore.seq += 1;
  restore.kind = EntryKind::Restore;
  restore.result = EntryResult::Failed;
  restore.asLeft.reset();
  records[7].entries.push_back(restore);
  test::WriteStationFile(folder.root() + "station.sqlite", records);
  const auto station = OpenSqliteStore(folder.root() + "station.sqlite", OpenMode::Existing);
  PgRecordStore(db.StationUrl()).PutNewRecords(records);
  PgRecordStore line(db.QualityUrl());

  const Limits limits = {{"voltage", {3995, 4005}},
                         {"temp0", {0, 0.5}},
                         {"Coulomb Counter Offset", {-25, 10}},
                         {"CC Sense Resistor Gain", {-1, 1}}};
  Filter since;
  since.since = records[12].started;
  since.until = records[80].started;
  Filter oneStation;
  oneStation.station = "st-03";
  Filter passed;
  passed.outcome = Outcome::Pass;
  Filter nothing;  // every walk empty
  nothing.station = "st-99";
  for (const Filter& filter : {Filter{}, since, oneStation, passed, nothing}) {
    for (const GroupBy by : {GroupBy::None, GroupBy::Station, GroupBy::Day, GroupBy::Operator}) {
      const Report walked = BuildReport(line, filter, by, limits, ReportDetail::Figures);
      const Report held = BuildReport(*station, filter, by, limits, ReportDetail::Values);
      ASSERT_FALSE(walked.groups.empty());
      EXPECT_TRUE(walked.groups.front().figures.empty() || walked.groups.front().figures.front().values.empty())
          << "the walk keeps no value";
      EXPECT_EQ(ReportText(walked), ReportText(held)) << "grouped " << static_cast<int>(by);
      EXPECT_EQ(ReportText(BuildReport(*station, filter, by, limits, ReportDetail::Figures)), ReportText(held))
          << "the station file walked, grouped " << static_cast<int>(by);
    }
  }

  // What the comparison stands on: every rule broken on both kinds of figure, equal values with
  // no spread, a single value, limits with Cpk, Ppk and values outside.
  const std::string text = ReportText(BuildReport(line, oneStation, GroupBy::None, limits, ReportDetail::Figures));
  for (const char* rule : {"beyond-3-sigma", "2-of-3-beyond-2-sigma", "4-of-5-beyond-1-sigma", "8-on-one-side"}) {
    for (const char* figure : {"\tvoltage\t", "\tCoulomb Counter Offset\t"}) {
      EXPECT_NE(text.find(std::string("drift\tst-03") + figure + rule + "\t"), std::string::npos)
          << figure << rule << "\n" << text;
    }
  }
  EXPECT_NE(text.find("all\tmeasurement\ttemp0\t45\t0.1\t0\t0.1\t0.1\t0\t0.5\t-\t0\t-\t-\n"), std::string::npos) << text;
  EXPECT_NE(text.find("all\tmeasurement\tcurrent\t1\t-1250.5\t0\t"), std::string::npos) << text;
  EXPECT_NE(text.find("all\tmeasurement\tvoltage\t45\t"), std::string::npos) << text;
  EXPECT_NE(ReportText(BuildReport(line, {}, GroupBy::None, limits, ReportDetail::Figures)).find("all\tyield\trestores\t1\t"),
            std::string::npos);
}

// A line of stations over two weeks, every constant's value within the steps' range (the sums
// give every figure): the drifting CC offset and voltage, gains and offsets of every entry, a
// restore and records with the outcome none; starts at odd times of day.
std::vector<Record> SummedLine() {
  std::vector<Record> records;
  const TimePoint first = *ParseTime("2025-12-06T05:00");
  for (const auto& [station, offset] : {std::pair("st-03", 0), std::pair("st-00", 4'620'000), std::pair("st-05", 12'660'000)}) {
    for (Record& r : DriftingStation(station, first + offset)) {
      const int n = static_cast<int>(records.size());
      for (std::size_t k = 1; k < r.entries.size(); ++k) {
        Entry& e = r.entries[k];
        e.result = EntryResult::Done;
        e.asLeft = Row{};
        for (const std::size_t i : AdjustedConstants(e.kind)) {
          SetConstant(*e.asLeft, i, ConstantCodingOf(i).type == "F4" ? 0.98 + 0.0007 * (n % 29) : (n * 7) % 40 - 20);
        }
      }
      records.push_back(std::move(r));
    }
  }
  std::ranges::sort(records, {}, &Record::started);
  Entry restore = records[9].entries.back();
  restore.seq += 1;
  restore.kind = EntryKind::Restore;
  restore.asLeft.reset();
  records[9].entries.push_back(restore);
  return records;
}

// calrec report over the line reads the kept sums for whole days and the values of the window's
// partial days, of the run rules' last days and of the days whose values reach a limit: its text
// is the station file's (every value held) to the byte, for every grouping, filter and window.
TEST(LineReport, TheReportFromTheKeptSumsIsTheWalksToTheDigit) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::vector<Record> records = SummedLine();
  test::WriteStationFile(folder.root() + "station.sqlite", records);
  const auto station = OpenSqliteStore(folder.root() + "station.sqlite", OpenMode::Existing);
  PgRecordStore(db.StationUrl()).PutNewRecords(records);
  PgRecordStore line(db.QualityUrl());

  const auto window = [](const char* since, const char* until, const char* stationName = nullptr) {
    Filter f;
    if (since != nullptr) f.since = *ParseTime(since);
    if (until != nullptr) f.until = *ParseTime(until);
    if (stationName != nullptr) f.station = stationName;
    return f;
  };
  const std::vector<std::pair<const char*, Filter>> filters = {
      {"all", {}},
      {"whole days", window("2025-12-09", "2025-12-16")},
      {"partial days at both ends", window("2025-12-07T10:17", "2025-12-15T05:00")},
      {"since a partial day", window("2025-12-11T13:30", nullptr)},
      {"until a partial day", window(nullptr, "2025-12-12T20:00")},
      {"within one day", window("2025-12-10T03:00", "2025-12-10T21:00")},
      {"one station", window(nullptr, nullptr, "st-00")},
      {"one station, a window", window("2025-12-08T08:00", "2025-12-14", "st-05")},
      {"no records", window("2026-03-01", "2026-03-02")},
  };
  const Limits limits = {{"voltage", {3995, 4005}}, {"Coulomb Counter Offset", {-25, 10}}, {"CC Sense Resistor Gain", {0.98, 1.0}}};
  for (const Limits& withLimits : {Limits{}, limits}) {
    for (const auto& [what, filter] : filters) {
      for (const GroupBy by : {GroupBy::None, GroupBy::Station, GroupBy::Day, GroupBy::Operator}) {
        const std::string held =
            ReportText(BuildReport(*station, filter, by, withLimits, ReportDetail::Values, kRunRuleDays));
        const std::string summed = ReportText(BuildReport(line, filter, by, withLimits, ReportDetail::Figures, kRunRuleDays));
        EXPECT_EQ(summed, held) << what << ", grouped " << static_cast<int>(by) << ", limits " << withLimits.size();
        EXPECT_EQ(ReportText(BuildReport(*station, filter, by, withLimits, ReportDetail::Figures, kRunRuleDays)), held)
            << "the station file walked: " << what << ", grouped " << static_cast<int>(by);
        EXPECT_EQ(SummedReport(line, filter, by, withLimits, kRunRuleDays).has_value(), by != GroupBy::Operator)
            << what << ": the sums serve every grouping but by operator";
      }
    }
  }

  // What the comparison stands on: values outside the limits, the restore, the yield, and the
  // run rules of the last week only (the values beyond 3 sigma lie before it).
  const std::string text = ReportText(BuildReport(line, {}, GroupBy::None, limits, ReportDetail::Figures, kRunRuleDays));
  EXPECT_NE(text.find("all\tyield\trestores\t1\t"), std::string::npos) << text;
  EXPECT_EQ(text.find("drift\tst-03\tvoltage\tbeyond-3-sigma\t"), std::string::npos) << text;
  EXPECT_NE(text.find("drift\tst-03\tvoltage\t8-on-one-side\t"), std::string::npos) << text;
  EXPECT_NE(ReportText(BuildReport(line, {}, GroupBy::None, limits, ReportDetail::Figures))
                .find("drift\tst-03\tvoltage\tbeyond-3-sigma\t"),
            std::string::npos)
      << "judging every value finds the older stretch";
  const Report summed = *SummedReport(line, {}, GroupBy::None, limits, kRunRuleDays);
  const auto voltage = std::ranges::find(summed.groups.front().figures, "voltage", &Figures::name);
  ASSERT_NE(voltage, summed.groups.front().figures.end());
  EXPECT_EQ(voltage->outside, 9);  // three a station
}

// Each station's sums of each figure per day, in time order, as the report sums them from a
// store's rows: by station, day, measurement, figure.
using DayKey = std::tuple<std::string, std::string, bool, std::string>;
std::map<DayKey, StationSums> SumsPerDay(RecordStore& store) {
  std::map<DayKey, StationSums> sums;
  const auto add = [&](const RecordFacts& r, bool measurement, const std::string& figure, double v) {
    StationSums& s = sums[{std::string(r.station), FormatTime(r.started).substr(0, 10), measurement, figure}];
    s.station = r.station;
    AddToSums(s, v, std::nullopt);
  };
  ReportRows rows;
  rows.head = [](const RecordFacts&) {};
  rows.adjusted = [&](const RecordFacts& r, EntryKind kind, const Row& asLeft) {
    for (const std::size_t i : AdjustedConstants(kind)) add(r, false, ConstantNames()[i], ConstantValue(asLeft, i));
  };
  rows.measured = [&](const RecordFacts& r, std::string_view name, double v) { add(r, true, std::string(name), v); };
  store.ForEachReportRow({}, rows);
  return sums;
}

// The server keeps, in the upload's transaction, the very sums the report makes of the values
// (gains of every exponent and sign decoded as calrec decodes them), whether a batch arrives
// after, before or amid the days already summed; the figures joined from them are the walk's to
// the last bit; a station cannot write them; check finds a wrong row and rebuild mends it.
TEST(LineFigureSums, TheServerKeepsTheReportsOwnSumsPerStationAndDayInAnyOrderOfArrival) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  std::vector<Record> records = test::SampleRecords(30, "st-01", 1'765'000'000'000);
  for (auto more : {test::SampleRecords(20, "st-02", 1'765'000'010'500), DriftingStation("st-03", 1'765'000'020'000)}) {
    records.insert(records.end(), more.begin(), more.end());
  }
  std::ranges::sort(records, {}, &Record::started);
  test::WriteStationFile(folder.root() + "station.sqlite", records);
  const auto station = OpenSqliteStore(folder.root() + "station.sqlite", OpenMode::Existing);

  // The later half first, then every third of the earlier half (before those kept), then the
  // rest (amid them), one record by itself.
  const std::size_t half = records.size() / 2;
  std::vector<Record> later(records.begin() + static_cast<std::ptrdiff_t>(half), records.end());
  std::vector<Record> third, rest;
  for (std::size_t i = 0; i < half; ++i) (i % 3 == 0 ? third : rest).push_back(records[i]);
  PgRecordStore uploader(db.StationUrl());
  uploader.PutNewRecords(later);
  uploader.PutNewRecords(third);
  uploader.PutNewRecords(std::span(rest).first(1));
  uploader.PutNewRecords(std::span(rest).subspan(1));

  PgConnection admin(db.AdminUrl());
  EXPECT_TRUE(CheckFigureSums(admin).empty());
  const std::map<DayKey, StationSums> expected = SumsPerDay(*station);
  std::map<DayKey, StationSums> kept;
  for (const FigureDaySums& d : ReadFigureDaySums(admin, "", "", "")) {
    kept[{d.sums.station, d.day, d.measurement, d.figure}] = d.sums;
  }
  EXPECT_EQ(kept.size(), expected.size());
  for (auto [key, sums] : expected) {
    sums.loose = {};  // the server keeps the exact sums only
    const auto it = kept.find(key);
    ASSERT_NE(it, kept.end()) << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<3>(key);
    EXPECT_TRUE(it->second == sums) << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<3>(key)
                                    << ": n " << it->second.n << " vs " << sums.n;
  }

  // Each figure of all records from the kept days, joined per station in day order: the walk's
  // (gains beyond the steps' range, which a garbled row gives, are left to the values).
  std::map<std::pair<bool, std::string>, std::map<std::string, StationSums>> joined;
  for (const auto& [key, sums] : kept) {
    JoinLater(joined[{std::get<2>(key), std::get<3>(key)}][std::get<0>(key)], sums);
    joined[{std::get<2>(key), std::get<3>(key)}][std::get<0>(key)].station = std::get<0>(key);
  }
  const Report walked = BuildReport(*station, {}, GroupBy::None, {}, ReportDetail::Figures);
  std::size_t compared = 0;
  for (const Figures& f : walked.groups.front().figures) {
    std::vector<StationSums> stations;
    for (const auto& [name, sums] : joined.at({f.measurement, f.name})) stations.push_back(sums);
    if (std::ranges::any_of(stations, [](const StationSums& s) { return s.wild > 0; })) continue;
    const Figures summed = FiguresFromSums(f.name, f.measurement, stations, std::nullopt);
    EXPECT_EQ(summed.count, f.count) << f.name;
    EXPECT_EQ(summed.mean, f.mean) << f.name;
    EXPECT_EQ(summed.sd, f.sd) << f.name;
    EXPECT_EQ(summed.min, f.min) << f.name;
    EXPECT_EQ(summed.max, f.max) << f.name;
    EXPECT_EQ(summed.sigmaShort, f.sigmaShort) << f.name;
    ++compared;
  }
  EXPECT_GE(compared, 6U);

  // A station inserts records only: it neither writes the sums nor calls what keeps them.
  PgConnection asStation(db.StationUrl());
  EXPECT_THROW(asStation.Exec("UPDATE calrec.figure_day_sums SET n = 0"), PgError);
  EXPECT_THROW(asStation.Exec("SELECT calrec.resum_figure_day('st-01', current_date, false, 'x')"), PgError);

  db.Admin("UPDATE calrec.figure_day_sums SET ranges = ranges + 1 WHERE station = 'st-03' AND figure = 'voltage'"
           " AND day = (SELECT min(day) FROM calrec.figure_day_sums WHERE station = 'st-03')");
  const std::vector<FigureSumsMismatch> wrong = CheckFigureSums(admin);
  ASSERT_EQ(wrong.size(), 1U);
  EXPECT_EQ(wrong.front().station, "st-03");
  EXPECT_EQ(wrong.front().figure, "measurement voltage");
  EXPECT_EQ(RebuildFigureSums(admin), static_cast<long long>(expected.size()));
  EXPECT_TRUE(CheckFigureSums(admin).empty());
}

// A certificate's fingerprint is checked against either store: both give the record's stored
// content as the same text, byte for byte, rows, times, texts and values alike.
TEST(LineCertificate, TheStoredContentIsTheSameFromTheStationFileAndTheLine) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  std::vector<Record> records = test::SampleRecords(12, "st-01", 1'765'000'000'000);
  records[3].measurements.front().value = 3998.7000000000003;  // every digit of a double
  records[4].meta.dut = "PK-\xc3\xa9 \"7\"";
  test::WriteStationFile(folder.root() + "station.sqlite", records);
  const auto station = OpenSqliteStore(folder.root() + "station.sqlite", OpenMode::Existing);
  PgRecordStore(db.StationUrl()).PutNewRecords(records);
  PgRecordStore line(db.QualityUrl());
  for (const Record& r : records) {
    const auto fromStation = station->Load(r.id);
    const auto fromLine = line.Load(r.id);
    ASSERT_TRUE(fromStation && fromLine) << r.id;
    EXPECT_EQ(StoredContent(*fromLine), StoredContent(*fromStation)) << r.id;
    EXPECT_EQ(StoredContent(*fromStation), StoredContent(r)) << r.id;
  }
}

}  // namespace

}  // namespace kv::records
