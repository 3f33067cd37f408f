// The SQLite store: records kept whole, queried by filter, migrated forward, and damaged
// files refused without a byte of them changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "records/model/record_store.h"
#include "records/report/report.h"
#include "records/station/sqlite_store.h"
#include "records/station/writer_lock.h"
#include "records/backend/open_record_store.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

// A record with one done pack-current entry and two measurements, the second without a value and
// failing; it ends 27000 ms after it starts.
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
  // A name with a tab and a value with a newline and a backslash, so storing and loading must keep
  // such characters as given.
  e.inputs = {{"txtActualCurrent", "-2000"}, {"odd\tname", "line\nbreak \\ back"}};
  e.measured = {{"txtMeasuredCurrent", "-1953"}};
  e.messages = {{"kv61730cal", "critical", "Calibration Row written failed verification."}};
  e.asFound = Row{};
  // Every byte of the as-found row is 0x11 and of the as-left row 0x22, which the view and the
  // entry walk below look for.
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

// The whole file as bytes; a file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An ASSERT here returns from this helper only; the calling test goes on.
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
    // The same id put again: the unfiltered list below still holds three ids.
    store->PutRecord(kept[0]);  // again: replaced, not doubled
  }
  auto store = OpenRecordStore(path, OpenMode::Existing);
  EXPECT_EQ(store->Load(kept[1].id), kept[1]);
  EXPECT_EQ(store->Load("no-such-id"), std::nullopt);

  auto ids = [&](const Filter& f) {
    std::vector<std::string> out;
    for (const auto& s : store->List(f)) out.push_back(s.id);
    return out;
  };
  // Newest start first: the record at day + 86400000, then day + 3600000, then day.
  EXPECT_EQ(ids({}), (std::vector<std::string>{kept[2].id, kept[1].id, kept[0].id}));
  Filter dut;
  dut.dut = "A1";
  EXPECT_EQ(ids(dut), (std::vector<std::string>{kept[2].id, kept[0].id}));
  // Part of a DUT, taken literally: no pattern characters.
  for (const auto& [part, found] : std::vector<std::pair<std::string, std::size_t>>{{"1", 2}, {"B", 1}, {"%", 0}, {"_", 0}}) {
    Filter contains;
    contains.dutPart = part;
    EXPECT_EQ(ids(contains).size(), found) << part;
  }
  Filter window;
  // The window keeps only the record one hour into the day: the first starts before since, and the
  // third, starting exactly at until, is left out.
  window.since = day + 1;
  window.until = day + 86400000;
  EXPECT_EQ(ids(window), std::vector<std::string>{kept[1].id});
  Filter outcome;
  outcome.outcome = Outcome::Interrupted;
  EXPECT_EQ(ids(outcome), std::vector<std::string>{kept[2].id});
  Filter limit;
  limit.limit = 1;
  // With the newest-first order, a limit of 1 keeps the last record made.
  EXPECT_EQ(ids(limit), std::vector<std::string>{kept[2].id});

  const auto summary = store->List(dut).front();
  EXPECT_EQ(summary.entries, 1);
  EXPECT_EQ(summary.measurements, 2);
  int entries = 0;
  // The DUT filter reaches both A1 records, one entry each, and each entry carries the as-left row
  // Sample filled with 0x22.
  store->ForEachEntry(dut, [&](const EntryFacts& e) {
    ++entries;
    EXPECT_EQ(e.record.dut, "A1");
    ASSERT_NE(e.asLeft, nullptr);
    EXPECT_EQ((*e.asLeft)[0], 0x22);
  });
  EXPECT_EQ(entries, 2);
}

TEST_F(RecordStoreTest, AnOlderSchemaIsMigratedForward) {
  // A file at schema version 1, given a row with only the columns that version has, so the open
  // below must migrate it.
  CreateSqliteStoreAtVersion(path, 1);
  Sql(path,
      "INSERT INTO record(id, started, dut, station, operator, gauge, software, device, firmware, build, version, "
      "outcome) VALUES('old', 1000, 'D', 'S', 'O', 'sim', 'v', '', '', '', '', 0)");
  auto store = OpenRecordStore(path, OpenMode::Existing);
  Filter f;
  f.dut = "D";
  ASSERT_EQ(store->List(f).size(), 1U);
  EXPECT_EQ(store->List(f).front().id, "old");
  // The store is released before the file is opened directly, so the check reads what the store
  // left.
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
  // After migration the version is the current one and the record_dut index exists once.
  EXPECT_EQ(sqlite3_column_int(s, 1), 1);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// An open of a file at the current schema only reads: it does not wait for the write lock another
// program holds (packs started together each open the station file).
TEST_F(RecordStoreTest, OpeningACurrentFileWaitsForNoWriter) {
  // The file is brought to the current schema first, so the open under test has nothing to
  // migrate.
  OpenRecordStore(path, OpenMode::Write).reset();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes and holds the write lock on this second connection; the open below must
  // neither throw nor wait on it.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NO_THROW(OpenRecordStore(path, OpenMode::Write).reset());
  // Rolling back releases the lock before the connection closes.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

// What a quality engineer gets with sqlite3 alone: the file marked as ours, its schema
// version, and views with ISO times, text enums and hex rows under the line database's names.
TEST_F(RecordStoreTest, TheFileReadsWithSqliteAloneThroughItsViews) {
  // Ended is 27000 ms later, 08:14:29.311Z, which the records view must print with its
  // milliseconds.
  Record r = Sample("PACK-V", *ParseTime("2026-12-13T08:14:02.311Z"), Outcome::Fail);
  OpenRecordStore(path, OpenMode::Write)->PutRecord(r);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const auto one = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::string row;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return std::string("error: ") + sqlite3_errmsg(db);
    if (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const auto* text = sqlite3_column_text(s, c);
        row += (c > 0 ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
      }
    }
    sqlite3_finalize(s);
    return row;
  };
  // The header values the store sets, read back as sqlite3 prints them.
  EXPECT_EQ(one("PRAGMA application_id"), "1264858673");
  EXPECT_EQ(one("PRAGMA user_version"), std::to_string(kSchemaVersion));
  // Outcome reads as text and uploaded is NULL for a record never uploaded.
  EXPECT_EQ(one("SELECT started, ended, dut, outcome, uploaded FROM records"),
            "2026-12-13T08:14:02.311Z|2026-12-13T08:14:29.311Z|PACK-V|fail|NULL");
  // The entry's record_id equals the record's id, so the comparison gives 1; the 32 bytes of 0x11
  // read as 64 '1' characters, and the entry starts 1000 ms after its record.
  EXPECT_EQ(one("SELECT record_id = (SELECT id FROM records), seq, kind, result, as_found, started FROM entries"),
            "1|1|pack-current|done|" + std::string(64, '1') + "|2026-12-13T08:14:03.311Z");
  // A missing value reads as NULL, limits with one decimal and a failed check as 0.
  EXPECT_EQ(one("SELECT name, value, low, high, pass FROM measurements WHERE seq = 2"), "current|NULL|-2010.0|-1990.0|0");
  sqlite3_close(db);
}

TEST_F(RecordStoreTest, ADamagedFileIsRefusedByNameAndLeftAsItIs) {
  // A real database with enough records to span many pages, to cut short.
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    // Two hundred records make the file span many pages, so half of it cuts through the data.
    for (int i = 0; i < 200; ++i) store->PutRecord(Sample("D" + std::to_string(i), 1000 + i, Outcome::Pass));
  }
  // TRUNCATE moves the write-ahead log into the main file, so `whole` holds every record on its
  // own; the -wal and -shm files are removed so the copies below are not paired with them.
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
         // A whole, sound copy whose schema version is then raised to 99, past any version this
         // code knows.
         std::ofstream(p, std::ios::binary) << whole;
         Sql(p, "UPDATE schema_version SET version = 99");
       },
       "schema version 99 is newer"},
      {"another program's database", [](const std::string& p) { Sql(p, "CREATE TABLE notes(text)"); },
       "something else"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, named after it, so no case sees another's damage.
    const std::string file = dir.root() + std::string(c.name) + ".sqlite";
    c.make(file);
    // Both modes must refuse the file, name its path and the reason, and leave its bytes as they
    // were.
    const std::string before = Bytes(file);
    for (const auto mode : {OpenMode::Write, OpenMode::Existing}) {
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

// A record whose process was killed is closed as interrupted at the next open of the file,
// never while its process still runs, however long that is.
TEST_F(RecordStoreTest, ARecordLeftOpenByAKilledProcessIsClosedAsInterruptedAtTheNextOpen) {
  // Ended 0 marks the record open; its entry and measurements are cleared so the child writes the
  // entry itself.
  Record head = Sample("PACK-K", 5000, Outcome::Interrupted);
  head.ended = 0;
  Entry entry = head.entries.at(0);
  head.entries.clear();
  head.measurements.clear();
  // The child writes a byte only after its record and entry are saved, so the parent reads the
  // file once they are there.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child keeps its store open and sleeps for good, so its writer lock stays held until it is
  // killed.
  if (child == 0) {
    auto store = OpenRecordStore(path, OpenMode::Write);
    store->CreateRecord(head);
    store->SaveEntry(head.id, entry);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const auto ended = [&] { return OpenRecordStore(path, OpenMode::Existing)->Load(head.id)->ended; };
  // While the child lives, neither a reading nor a writing open closes its record.
  EXPECT_EQ(ended(), 0) << "its process still runs";
  EXPECT_EQ(OpenRecordStore(path, OpenMode::Write)->Load(head.id)->ended, 0) << "its process still runs";

  // SIGKILL gives the child no chance to close its record; waitpid reaps it so its lock is gone.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The next open closes the record as interrupted, with ended taken from the last entry's end,
  // the entry kept and the lock file under .writers removed.
  const auto store = OpenRecordStore(path, OpenMode::Existing);
  const Record closed = *store->Load(head.id);
  EXPECT_EQ(closed.outcome, Outcome::Interrupted);
  EXPECT_EQ(closed.ended, entry.ended) << "the last time the record shows";
  EXPECT_EQ(closed.entries, std::vector<Entry>{entry});
  EXPECT_FALSE(std::filesystem::exists(path + ".writers/" + head.id));

  // A record closed by its writer is left as it was, and leaves no lock behind.
  Record done = Sample("PACK-D", 9000, Outcome::Pass);
  {
    auto writer = OpenRecordStore(path, OpenMode::Write);
    writer->CreateRecord(done);
    // A record closed by its writer keeps the end it was given, 9500.
    writer->CloseRecord(done.id, Outcome::Pass, 9500);
  }
  EXPECT_EQ(OpenRecordStore(path, OpenMode::Existing)->Load(done.id)->ended, 9500);
  EXPECT_FALSE(std::filesystem::exists(path + ".writers/" + done.id));
}

// flock(2) as a network file system without locks answers it.
int FlockWithoutLocks(int, int) {
  // Fails as flock does where locks are not supported, with ENOLCK.
  errno = ENOLCK;
  return -1;
}

// flock(2) that takes every lock: as if the writer had gone.
int FlockAlwaysFree(int, int) { return 0; }

// The lock a writer holds belongs to the file whichever path names it, and only a lock taken
// proves its writer gone: a reader through a symlink, after the lock file was removed, or where
// locks cannot be tested leaves the record open, and its writer closes it as it ran.
TEST_F(RecordStoreTest, AWritersLockHoldsWhateverPathOrFailureItsReaderMeets) {
  // One file under two names, so the writer and the reader can reach it by different paths.
  const std::string link = dir.root() + "link.sqlite";
  OpenRecordStore(path, OpenMode::Write);
  std::filesystem::create_symlink(path, link);
  const struct {
    const char* what;
    const std::string& writerPath;
    const std::string& readerPath;
    std::function<void(const std::string& id)> disturb;
  } cases[] = {
      {"the reader comes through a symlink", path, link, [](const std::string&) {}},
      {"the writer came through a symlink", link, path, [](const std::string&) {}},
      {"the lock file was removed",
       path, path, [&](const std::string& id) { std::filesystem::remove(path + ".writers/" + id); }},
      {"the lock folder was removed", path, link,
       [&](const std::string&) { std::filesystem::remove_all(path + ".writers"); }},
      {"the lock cannot be tested", path, path, [](const std::string&) { SetFlockForTesting(&FlockWithoutLocks); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record head = Sample("PACK-L", 5000, Outcome::Interrupted);
    head.ended = 0;
    const Entry entry = head.entries.at(0);
    head.entries.clear();
    head.measurements.clear();
    // A new writer for each case; the previous one is released when its loop pass ends.
    auto writer = OpenRecordStore(c.writerPath, OpenMode::Write);
    writer->CreateRecord(head);
    c.disturb(head.id);
    // In each case the writer must still count as alive and its record must stay open.
    EXPECT_TRUE(RecordWriterAlive(c.readerPath, head.id));
    EXPECT_EQ(OpenRecordStore(c.readerPath, OpenMode::Existing)->Load(head.id)->ended, 0) << "its writer still runs";
    // Clears any flock substitute the case set before the writer goes on.
    SetFlockForTesting(nullptr);
    writer->SaveEntry(head.id, entry);
    EXPECT_TRUE(std::filesystem::exists(path + ".writers/" + head.id)) << "the writer made its lock file again";
    EXPECT_EQ(OpenRecordStore(c.readerPath, OpenMode::Existing)->Load(head.id)->ended, 0);
    writer->CloseRecord(head.id, Outcome::Pass, 9500);
    // Once its writer closes it, the record shows the writer's outcome and entry, read through the
    // case's path.
    const Record closed = *OpenRecordStore(c.readerPath, OpenMode::Read)->Load(head.id);
    EXPECT_EQ(closed.outcome, Outcome::Pass);
    EXPECT_EQ(closed.entries, std::vector<Entry>{entry});
  }
}

// A record closed by mistake as interrupted (its lock taken for free) stays as it was closed:
// its writer's later changes are refused, so it never holds part of them nor shows one outcome
// on the station and another on the line it was uploaded to.
TEST_F(RecordStoreTest, ARecordClosedByMistakeIsNeverWrittenHalfway) {
  Record head = Sample("PACK-M", 5000, Outcome::Interrupted);
  head.ended = 0;
  const Entry first = head.entries.at(0);
  Entry second = first;
  second.seq = 2;
  head.entries.clear();
  head.measurements.clear();
  auto writer = OpenRecordStore(path, OpenMode::Write);
  writer->CreateRecord(head);
  writer->SaveEntry(head.id, first);
  // A flock that always succeeds makes this open take the writer for gone and close the record as
  // interrupted; the real flock is restored at once.
  SetFlockForTesting(&FlockAlwaysFree);
  OpenRecordStore(path, OpenMode::Existing);
  SetFlockForTesting(nullptr);
  const Record closed = *OpenRecordStore(path, OpenMode::Read)->Load(head.id);
  ASSERT_EQ(closed.outcome, Outcome::Interrupted);
  ASSERT_NE(closed.ended, 0);

  // Each of the writer's four kinds of change must be refused with "is closed already", and the
  // record afterwards must equal the closed one.
  const std::function<void()> changes[] = {
      [&] { writer->SaveEntry(head.id, second); },
      [&] { writer->SaveMeasurement(head.id, {1, "voltage", 4000.0, 3995.0, 4005.0, true}); },
      [&] { writer->UpdateIdentity(head.id, {"0B00", "0300", "0001", "09"}); },
      [&] { writer->CloseRecord(head.id, Outcome::Pass, 9000); },
  };
  for (const auto& change : changes) {
    try {
      change();
      ADD_FAILURE() << "a change to a closed record was taken";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("is closed already"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(*OpenRecordStore(path, OpenMode::Read)->Load(head.id), closed);
}

// A reader opens the file read-only: it changes nothing (not even the records of writers that
// died, which the writers close), makes no log or index of its own and reads a file it may only
// read, with and without a writer at work.
TEST_F(RecordStoreTest, AReaderWritesNothingAndReadsAFileItMayOnlyRead) {
  // Dead is stored open with no writer lock of its own, so the first writing open will close it.
  Record dead = Sample("PACK-D", 5000, Outcome::Interrupted);
  dead.ended = 0;
  Record done = Sample("PACK-P", 6000, Outcome::Pass);
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    store->PutRecords(std::vector<Record>{dead, done});  // an open copy: no writer of its own
  }
  // A snapshot of the folder's files; before any reader, the file has no write-ahead log.
  const auto before = dir.Owners();
  ASSERT_FALSE(before.contains("records.sqlite-wal"));
  const std::string bytes = Bytes(path);
  {
    const auto reader = OpenRecordStore(path, OpenMode::Read);
    EXPECT_EQ(reader->List({}).size(), 2u);
    // A reader leaves the open record open; closing it waits for a writer's open.
    EXPECT_EQ(reader->Load(dead.id)->ended, 0) << "closing it is a writer's job";
    EXPECT_EQ(dir.Owners(), before) << "nothing made while it reads";
  }
  EXPECT_EQ(dir.Owners(), before);
  EXPECT_EQ(Bytes(path), bytes);
  // A store opened for reading refuses a write with StoreError.
  EXPECT_THROW(OpenRecordStore(path, OpenMode::Read)->PutRecord(done), StoreError);

  // A file it may only read, first with no writer, then while one works on it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  // A file without write permission still opens for reading.
  EXPECT_EQ(OpenRecordStore(path, OpenMode::Read)->Load(done.id), done);
  // Write permission is given back so a writer can open; that open closes dead, and the record it
  // creates leaves a write-ahead log.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  auto writer = OpenRecordStore(path, OpenMode::Write);
  Record running = Sample("PACK-R", 7000, Outcome::Interrupted);
  running.ended = 0;
  running.entries.clear();
  writer->CreateRecord(running);
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  // Write permission is removed while the writer's log is in use; the reader must still read
  // through it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  const auto reader = OpenRecordStore(path, OpenMode::Read);
  EXPECT_EQ(reader->Load(running.id)->ended, 0);
  EXPECT_NE(reader->Load(dead.id)->ended, 0) << "the writer's open closed it";
}

// Reading a missing file throws and creates nothing; writing creates it with its folders, but not
// below a path that is a regular file.
TEST_F(RecordStoreTest, AMissingFileIsAnErrorForReadingAndCreatedWithItsFoldersForWriting) {
  const std::string nested = dir.root() + "a/b/records.sqlite";
  EXPECT_THROW(OpenRecordStore(nested, OpenMode::Existing), StoreError);
  EXPECT_FALSE(std::filesystem::exists(nested));
  OpenRecordStore(nested, OpenMode::Write);
  EXPECT_TRUE(std::filesystem::exists(nested));
  dir.Write("file", "x");
  EXPECT_THROW(OpenRecordStore(dir.root() + "file/records.sqlite", OpenMode::Write), StoreError);
}

// Reads a store through the general reads only, so that a report takes the interface's own
// walk instead of the store's.
class GeneralReads final : public RecordStore {
 public:
  // Holds a reference to the store it forwards to; that store must outlive this wrapper.
  explicit GeneralReads(RecordStore& inner) : inner_(inner) {}
  const std::string& Location() const override { return inner_.Location(); }
  void CreateRecord(const Record& head) override { inner_.CreateRecord(head); }
  void UpdateIdentity(const std::string& id, const Identity& identity) override { inner_.UpdateIdentity(id, identity); }
  void SaveEntry(const std::string& id, const Entry& entry) override { inner_.SaveEntry(id, entry); }
  void SaveMeasurement(const std::string& id, const Measurement& m) override { inner_.SaveMeasurement(id, m); }
  void CloseRecord(const std::string& id, Outcome outcome, TimePoint ended) override {
    inner_.CloseRecord(id, outcome, ended);
  }
  void PutRecord(const Record& record) override { inner_.PutRecord(record); }
  std::vector<RecordSummary> List(const Filter& f) override { return inner_.List(f); }
  std::optional<Record> Load(const std::string& id) override { return inner_.Load(id); }
  void ForEachRecord(const Filter& f, const std::function<void(const Record&)>& v) override { inner_.ForEachRecord(f, v); }
  void ForEachHead(const Filter& f, const std::function<void(const RecordFacts&)>& v) override { inner_.ForEachHead(f, v); }
  void ForEachEntry(const Filter& f, const std::function<void(const EntryFacts&)>& v) override { inner_.ForEachEntry(f, v); }
  void ForEachMeasurement(const Filter& f, const std::function<void(const RecordFacts&, const Measurement&)>& v) override {
    inner_.ForEachMeasurement(f, v);
  }

 private:
  RecordStore& inner_;
};

// The store's own walk for reports gives the figures of the general reads, to the byte: done
// entries only, rows of any length refused, values missing skipped, every filter and grouping.
TEST_F(RecordStoreTest, AReportReadsTheSameFiguresThroughTheStoresOwnWalk) {
  auto store = OpenRecordStore(path, OpenMode::Write);
  const TimePoint day = *ParseTime("2026-12-01T08:00");
  for (int n = 0; n < 12; ++n) {
    // Twelve records twelve hours apart over five DUTs, three stations and two operators, with
    // every fourth a failure.
    Record r = Sample("PACK-" + std::to_string(n % 5), day + n * 43200000LL, n % 4 == 3 ? Outcome::Fail : Outcome::Pass);
    r.meta.station = "station-" + std::to_string(n % 3);
    r.meta.operator_ = n % 2 == 0 ? "alice" : "bob";
    // Bytes of the rows vary with n so figures built from them differ across records.
    r.entries[0].asLeft->at(8) = static_cast<std::uint8_t>(n * 7);
    r.entries[0].asLeft->at(20) = static_cast<std::uint8_t>(n * 13);
    Entry other = r.entries[0];
    other.seq = 2;
    // The second entry's kind cycles through the first four kinds; a third of them fail and a
    // fifth have no as-left row.
    other.kind = static_cast<EntryKind>(n % 4);
    other.asLeft->at(12) = static_cast<std::uint8_t>(n * 3);
    if (n % 3 == 1) other.result = EntryResult::Failed;
    if (n % 5 == 2) other.asLeft.reset();
    if (n == 7) other.kind = EntryKind::Restore;  // a restore: out of the yield, counted on its own
    if (n == 10) r.ended = 0;                      // still open: likewise
    r.entries.push_back(other);
    r.measurements[0].value = 3990.0 + n;
    // Only odd n give current a value, six records in all, which the report's current count below
    // shows.
    if (n % 2 == 1) r.measurements[1].value = -2000.0 - n;
    store->PutRecord(r);
    // Records of a busy neighbour between them, so that a filtered walk skips far.
    for (int k = 0; k < 6; ++k) {
      // Six fillers per record at station-busy, each a millisecond apart, so filtered walks skip
      // many rows.
      Record filler = Sample("FILL-" + std::to_string(n), day + n * 43200000LL + k, Outcome::Pass);
      filler.meta.station = "station-busy";
      store->PutRecord(filler);
    }
  }
  GeneralReads general(*store);
  Filter station;
  station.station = "station-1";
  Filter since;
  since.since = day + 86400000LL;
  since.until = day + 4 * 86400000LL;
  Filter failed;
  failed.outcome = Outcome::Fail;
  const Limits limits = {{"voltage", {3995, 4005}}, {"Coulomb Counter Offset", {-10000, 10000}}};
  // Four filters times four groupings: each report built by the store and through the general
  // reads must match as text and as HTML.
  for (const Filter& filter : {Filter{}, station, since, failed}) {
    for (const GroupBy by : {GroupBy::None, GroupBy::Station, GroupBy::Day, GroupBy::Operator}) {
      const Report own = BuildReport(*store, filter, by, limits);
      const Report viaGeneral = BuildReport(general, filter, by, limits);
      EXPECT_EQ(ReportText(own), ReportText(viaGeneral));
      // The store's figures-only report must give the same text as the general reads' full report.
      EXPECT_EQ(ReportText(BuildReport(*store, filter, by, limits, ReportDetail::Figures)), ReportText(viaGeneral));
      EXPECT_EQ(ReportHtml(own, "r"), ReportHtml(viaGeneral, "r"));
    }
  }
  const std::string all = ReportText(BuildReport(*store, {}, GroupBy::None, limits));
  EXPECT_NE(all.find("\tmeasurement\tcurrent\t6\t"), std::string::npos);
  // The restore of n = 7 and the open record of n = 10 are each counted once.
  EXPECT_NE(all.find("all\tyield\trestores\t1\t"), std::string::npos) << all;
  EXPECT_NE(all.find("all\tyield\topen\t1\t"), std::string::npos) << all;
}

TEST(RecordModel, TimesRowsAndNames) {
  EXPECT_EQ(FormatTime(*ParseTime("2026-12-13T00:47:09.123Z")), "2026-12-13T00:47:09.123Z");
  EXPECT_EQ(FormatTime(*ParseTime("2026-12-13")), "2026-12-13T00:00:00.000Z");
  // Rejected: empty, month 13, February 30, another date order, hour 25 and trailing text.
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "13.12.2026", "2026-12-13T25:00", "2026-12-13x"}) {
    EXPECT_EQ(ParseTime(bad), std::nullopt) << bad;
  }
  Row row{};
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 9);
  // Hex text of a row parses back to the same row; a text too short for a row is refused.
  EXPECT_EQ(ParseRowHex(RowHex(row)), row);
  EXPECT_EQ(ParseRowHex("00"), std::nullopt);
  EXPECT_EQ(KindOfButton("btnCalCCCounter"), EntryKind::CcOffset);
  EXPECT_EQ(KindOfButton("btnBoardOffset"), EntryKind::BoardOffset);
  EXPECT_EQ(KindOfButton("btnPackCurrent"), EntryKind::PackCurrent);
  EXPECT_EQ(KindOfButton("btnCalibrate"), EntryKind::VoltageTemperature);
  EXPECT_EQ(KindOfButton("btncalpg1"), std::nullopt);
  const std::string id = NewRecordId();
  // Thirty-six characters with '4' at index 14, the layout of a version-4 UUID, and two calls
  // differ.
  EXPECT_EQ(id.size(), 36U);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, NewRecordId());
}

}  // namespace
}  // namespace kv::test
