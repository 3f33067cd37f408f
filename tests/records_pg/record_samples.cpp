// Records for line database tests.
#include "record_samples.h"

#include <cmath>
#include <limits>

#include "records/model/record_store.h"
#include "records/station/sqlite_store.h"

namespace kv::records {
void PrintTo(const Record& record, std::ostream* out) { *out << "record " << record.id; }
}  // namespace kv::records

namespace kv::test {

using namespace kv::records;

namespace {

Row SampleRow(int n, int salt) {
  Row row{};
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>((n * 37 + salt * 11 + static_cast<int>(i) * 5) & 0xFF);
  return row;
}

}  // namespace

Record SampleRecord(int n, const std::string& station) {
  static const std::string kAwkward[] = {"",          "plain",       "a \"quoted\" value", "{braces},commas",
                                         "back\\slash", "tab\there", "two\nlines",         "Ümlaut µA ±3σ",
                                         "NULL",      "  padded  "};
  const auto awkward = [&](int k) { return kAwkward[static_cast<std::size_t>((n + k) % 10)]; };
  Record r;
  r.id = NewRecordId();
  r.started = 1'765'000'000'000 + n * 1000;
  r.ended = r.started + 900;
  r.meta = {"PACK-" + std::to_string(n % 7), station, n % 3 == 0 ? "anna" : "bert", "sim", "1.0.0.4"};
  r.identity = {"kv61730", "0x0102", "0x0017", "1.0.4"};
  const EntryKind kinds[] = {EntryKind::CcOffset, EntryKind::BoardOffset, EntryKind::PackCurrent,
                             EntryKind::VoltageTemperature};
  for (int k = 0; k < 4; ++k) {
    Entry e;
    e.seq = k + 1;
    e.kind = kinds[k];
    e.started = r.started + k * 200;
    e.ended = k == 3 && n % 5 == 0 ? 0 : e.started + 150;
    e.inputs = {{"txtCurrent", std::to_string(1000 + n)}, {"note", awkward(k)}};
    e.measured = k % 2 == 0 ? std::vector<NamedText>{{"txtVoltage(0)", std::to_string(4000 + n % 13)}}
                            : std::vector<NamedText>{};
    if (k == 2) e.messages = {{"NBCal", "none", "Pack Current calibration done " + awkward(k + 1)}};
    if (n % 4 != 1) e.asFound = SampleRow(n, k);
    if (n % 6 != 2) e.asLeft = SampleRow(n, k + 1);
    e.result = n % 9 == 0 && k == 1 ? EntryResult::Failed : EntryResult::Done;
    r.entries.push_back(e);
  }
  const char* names[] = {"voltage", "temp0", "temp1", "current", "calibration-mode"};
  for (int m = 0; m < 5; ++m) {
    Measurement v;
    v.seq = m + 1;
    v.name = names[m];
    if (m == 4) {
      v.value = 0;
    } else if (n % 8 != 3) {
      v.value = 4000.0 / 3.0 + n * 0.1 + m;  // digits that only an exact round trip keeps
      v.low = m == 0 ? std::optional<double>(3990.5) : std::nullopt;
      v.high = m == 0 ? std::optional<double>(4010.25) : std::nullopt;
    }
    v.pass = v.value.has_value() && n % 9 != 0;
    r.measurements.push_back(v);
  }
  r.outcome = n % 9 == 0 ? Outcome::Fail : Outcome::Pass;
  return r;
}

std::vector<Record> SampleRecords(int count, const std::string& station, TimePoint firstStarted) {
  std::vector<Record> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    Record r = SampleRecord(n, station);
    const TimePoint shift = firstStarted + n * 1000 - r.started;
    r.started += shift;
    r.ended += shift;
    for (Entry& e : r.entries) {
      e.started += shift;
      if (e.ended != 0) e.ended += shift;
    }
    out.push_back(std::move(r));
  }
  return out;
}

void WriteStationFile(const std::string& path, const std::vector<Record>& records) {
  const auto store = OpenSqliteStore(path, OpenMode::Write);
  store->PutRecords(records);
}

}  // namespace kv::test
