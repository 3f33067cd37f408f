// The SQLite store: records kept whole, queried by filter, migrated forward, and damaged
// files refused without a byte of them changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/record_store.h"
#include "records/sqlite_store.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

Record Sample(const std::string& dut, TimePoint started, Outcome outcome) {
  Record r;
  r.id = NewRecordId();
  r.started = started;
  r.ended = started + 27000;
  r.meta = {dut, "station-1", "alice", "i2c:/dev/i2c-7@0x0B", "nbcal 1.0.0.4"};
  r.identity = {"0A31", "0205", "001C", "07"};
  Entry e;
  e.seq = 1;
  e.kind = EntryKind::PackCurrent;
  e.started = started + 1000;
  e.ended = started + 9000;
  e.inputs = {{"txtActualCurrent", "-2000"}, {"odd\tname", "line\nbreak \\ back"}};
  e.measured = {{"txtMeasuredCurrent", "-1953"}};
  e.messages = {{"kv61730cal", "critical", "Calibration Row written failed verification."}};
  e.asFound = Row{};
  e.asFound->fill(0x11);
  e.asLeft = Row{};
  e.asLeft->fill(0x22);
  e.result = EntryResult::Done;
  r.entries.push_back(e);
  r.measurements.push_back({1, "voltage", 4000.0, 3995.0, 4005.0, true});
  r.measurements.push_back({2, "current", std::nullopt, -2010.0, -1990.0, false});
  r.outcome = outcome;
  return r;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class RecordStoreTest : public ::testing::Test {
 protected:
  TempDir dir{"kv_records_"};
  std::string path = dir.root() + "records.sqlite";
};

TEST_F(RecordStoreTest, KeepsARecordWholeAndFindsItByFilter) {
  const TimePoint day = *ParseTime("2026-12-01");
  std::vector<Record> kept;
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    kept = {Sample("A1", day, Outcome::Pass), Sample("B2", day + 3600000, Outcome::Fail),
            Sample("A1", day + 86400000, Outcome::Interrupted)};
    for (const auto& r : kept) store->PutRecord(r);
    store->PutRecord(kept[0]);  // again: replaced, not doubled
  }
  auto store = OpenRecordStore(path, OpenMode::ReadOnly);
  EXPECT_EQ(store->Load(kept[1].id), kept[1]);
  EXPECT_EQ(store->Load("no-such-id"), std::nullopt);

  auto ids = [&](const Filter& f) {
    std::vector<std::string> out;
    for (const auto& s : store->List(f)) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids({}), (std::vector<std::string>{kept[2].id, kept[1].id, kept[0].id}));
  Filter dut;
  dut.dut = "A1";
  EXPECT_EQ(ids(dut), (std::vector<std::string>{kept[2].id, kept[0].id}));
  Filter window;
  window.since = day + 1;
  window.until = day + 86400000;
  EXPECT_EQ(ids(window), std::vector<std::string>{kept[1].id});
  Filter outcome;
  outcome.outcome = Outcome::Interrupted;
  EXPECT_EQ(ids(outcome), std::vector<std::string>{kept[2].id});
  Filter limit;
  limit.limit = 1;
  EXPECT_EQ(ids(limit), std::vector<std::string>{kept[2].id});

  const auto summary = store->List(dut).front();
  EXPECT_EQ(summary.entries, 1);
  EXPECT_EQ(summary.measurements, 2);
  int entries = 0;
  store->ForEachEntry(dut, [&](const EntryFacts& e) {
    ++entries;
    EXPECT_EQ(e.record.dut, "A1");
    ASSERT_NE(e.asLeft, nullptr);
    EXPECT_EQ((*e.asLeft)[0], 0x22);
  });
  EXPECT_EQ(entries, 2);
}

TEST_F(RecordStoreTest, AnOlderSchemaIsMigratedForward) {
  CreateSqliteStoreAtVersion(path, 1);
  Sql(path,
      "INSERT INTO record(id, started, dut, station, operator, gauge, software, device, firmware, build, version, "
      "outcome) VALUES('old', 1000, 'D', 'S', 'O', 'sim', 'v', '', '', '', '', 0)");
  auto store = OpenRecordStore(path, OpenMode::ReadOnly);
  Filter f;
  f.dut = "D";
  ASSERT_EQ(store->List(f).size(), 1U);
  EXPECT_EQ(store->List(f).front().id, "old");
  store.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT (SELECT version FROM schema_version), "
                     "(SELECT count(*) FROM sqlite_master WHERE type='index' AND name='record_dut')",
                     -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), kSchemaVersion);
  EXPECT_EQ(sqlite3_column_int(s, 1), 1);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(RecordStoreTest, ADamagedFileIsRefusedByNameAndLeftAsItIs) {
  // A real database with enough records to span many pages, to cut short.
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    for (int i = 0; i < 200; ++i) store->PutRecord(Sample("D" + std::to_string(i), 1000 + i, Outcome::Pass));
  }
  Sql(path, "PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string whole = Bytes(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* says;
  };
  const Case cases[] = {
      {"not SQLite", [](const std::string& p) { std::ofstream(p) << "station notes, not a database\n"; },
       "not an SQLite database"},
      {"truncated", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << whole.substr(0, whole.size() / 2); },
       "truncated"},
      {"header only", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << whole.substr(0, 60); },
       "not an SQLite database"},
      {"newer schema",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << whole;
         Sql(p, "UPDATE schema_version SET version = 99");
       },
       "schema version 99 is newer"},
      {"another program's database", [](const std::string& p) { Sql(p, "CREATE TABLE notes(text)"); },
       "something else"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.root() + std::string(c.name) + ".sqlite";
    c.make(file);
    const std::string before = Bytes(file);
    for (const auto mode : {OpenMode::Write, OpenMode::ReadOnly}) {
      try {
        OpenRecordStore(file, mode);
        ADD_FAILURE() << "opened";
      } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(Bytes(file), before);
  }
}

TEST_F(RecordStoreTest, AMissingFileIsAnErrorForReadingAndCreatedWithItsFoldersForWriting) {
  const std::string nested = dir.root() + "a/b/records.sqlite";
  EXPECT_THROW(OpenRecordStore(nested, OpenMode::ReadOnly), StoreError);
  EXPECT_FALSE(std::filesystem::exists(nested));
  OpenRecordStore(nested, OpenMode::Write);
  EXPECT_TRUE(std::filesystem::exists(nested));
  dir.Write("file", "x");
  EXPECT_THROW(OpenRecordStore(dir.root() + "file/records.sqlite", OpenMode::Write), StoreError);
}

TEST(RecordModel, TimesRowsAndNames) {
  EXPECT_EQ(FormatTime(*ParseTime("2026-12-13T00:47:09.123Z")), "2026-12-13T00:47:09.123Z");
  EXPECT_EQ(FormatTime(*ParseTime("2026-12-13")), "2026-12-13T00:00:00.000Z");
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "13.12.2026", "2026-12-13T25:00", "2026-12-13x"}) {
    EXPECT_EQ(ParseTime(bad), std::nullopt) << bad;
  }
  Row row{};
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 9);
  EXPECT_EQ(ParseRowHex(RowHex(row)), row);
  EXPECT_EQ(ParseRowHex("00"), std::nullopt);
  EXPECT_EQ(KindOfButton("btnCalCCCounter"), EntryKind::CcOffset);
  EXPECT_EQ(KindOfButton("btnBoardOffset"), EntryKind::BoardOffset);
  EXPECT_EQ(KindOfButton("btnPackCurrent"), EntryKind::PackCurrent);
  EXPECT_EQ(KindOfButton("btnCalibrate"), EntryKind::VoltageTemperature);
  EXPECT_EQ(KindOfButton("btncalpg1"), std::nullopt);
  const std::string id = NewRecordId();
  EXPECT_EQ(id.size(), 36U);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, NewRecordId());
}

}  // namespace
}  // namespace kv::test
