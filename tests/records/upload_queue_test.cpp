// The station file's upload queue: the waiting set follows every way the file is written, a
// file from before the set existed keeps what waited, and a batch reads records whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "records/backend/open_record_store.h"
#include "records/model/record_store.h"
#include "records/station/sqlite_store.h"
#include "records/station/upload_queue.h"
#include "records/station/writer_lock.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

Record Closed(const std::string& id, TimePoint started) {
  Record r;
  r.id = id;
  r.started = started;
  r.ended = started + 1000;
  r.meta = {"DUT-" + id, "st-01", "alice", "sim", "nbcal 1.0.0.4"};
  r.identity = {"0A31", "0205", "001C", "07"};
  Entry e;
  e.seq = 1;
  e.kind = EntryKind::BoardOffset;
  e.started = started + 100;
  e.ended = started + 900;
  e.inputs = {{"txtActual", "-2000"}};
  e.messages = {{"kv61730cal", "info", "done\twith a tab"}};
  e.asLeft = Row{};
  e.asLeft->fill(0x5A);
  e.result = EntryResult::Done;
  r.entries.push_back(e);
  r.measurements.push_back({1, "voltage", 4000.0, 3995.0, 4005.0, true});
  r.outcome = Outcome::Pass;
  return r;
}

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << why;
}

std::vector<std::string> PendingIds(UploadQueue& queue, int limit = 100) {
  std::vector<std::string> ids;
  for (const Record& r : queue.Pending(limit)) ids.push_back(r.id);
  return ids;
}

class UploadQueueTest : public ::testing::Test {
 protected:
  TempDir folder;
  std::string path = folder.root() + "station.sqlite";
};

// Each case starts from three closed records a, b, c (b already uploaded) and one open record
// o, changes the file one way, and names what waits afterwards, oldest first.
TEST_F(UploadQueueTest, TheWaitingRecordsFollowEveryWrite) {
  struct Case {
    const char* what;
    std::function<void(RecordStore&, UploadQueue&)> change;
    std::vector<std::string> waiting;
  };
  const std::vector<Case> cases = {
      {"nothing", [](RecordStore&, UploadQueue&) {}, {"a", "c"}},
      {"the open record closes",
       [](RecordStore& s, UploadQueue&) { s.CloseRecord("o", Outcome::Pass, 9000); }, {"a", "c", "o"}},
      {"a closed record is put", [](RecordStore& s, UploadQueue&) { s.PutRecord(Closed("d", 7000)); },
       {"a", "c", "d"}},
      {"an open record is put",
       [](RecordStore& s, UploadQueue&) {
         Record open = Closed("d", 7000);
         open.ended = 0;
         s.PutRecord(open);
       },
       {"a", "c"}},
      {"records are uploaded", [](RecordStore&, UploadQueue& q) { q.MarkUploaded({"a", "c"}, 8000); }, {}},
      {"a record is refused", [](RecordStore&, UploadQueue& q) { q.MarkRefused("a", "not UTF-8", 8000); }, {"c"}},
      {"an uploaded record is replaced by a copy",
       [](RecordStore& s, UploadQueue&) { s.PutRecord(Closed("b", 2000)); }, {"a", "c", "b"}},
      // What was sent may not be what the station holds now: the copy goes again.
      {"a record handed out is replaced by a copy before its mark",
       [](RecordStore& s, UploadQueue& q) {
         ASSERT_EQ(q.Pending(100).size(), 2u);
         s.PutRecord(Closed("a", 1000));
         q.MarkUploaded({"a", "c"}, 8000);
       },
       {"a"}},
      // The copy takes the rid of the record it replaces (SQLite gives the highest rid again).
      {"the newest record is replaced by a copy after its upload",
       [](RecordStore& s, UploadQueue& q) {
         s.PutRecord(Closed("d", 7000));
         q.MarkUploaded({"d"}, 8000);
         s.PutRecord(Closed("d", 7000));
       },
       {"a", "c", "d"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string file = folder.root() + "case-" + std::to_string(i) + ".sqlite";
    {
      auto store = OpenRecordStore(file, OpenMode::Write);
      for (const char* id : {"a", "b", "c"}) store->PutRecord(Closed(id, 1000 * (id[0] - 'a' + 1)));
      Record open = Closed("o", 4000);
      open.ended = 0;
      store->CreateRecord(open);
      auto queue = OpenUploadQueue(file);
      queue->MarkUploaded({"b"}, 5000);
      c.change(*store, *queue);
      EXPECT_EQ(PendingIds(*queue), c.waiting);
      EXPECT_EQ(queue->PendingCount(), static_cast<int>(c.waiting.size()));
      if (store->Load("o")->ended == 0) store->CloseRecord("o", Outcome::Pass, 9000);
    }
  }
}

TEST_F(UploadQueueTest, AMarkRemovedByHandSendsTheRecordAgain) {
  OpenRecordStore(path, OpenMode::Write)->PutRecord(Closed("a", 1000));
  OpenUploadQueue(path)->MarkUploaded({"a"}, 2000);
  EXPECT_TRUE(PendingIds(*OpenUploadQueue(path)).empty());
  Sql(path, "DELETE FROM upload");
  EXPECT_EQ(PendingIds(*OpenUploadQueue(path)), std::vector<std::string>{"a"});
}

// A file written before the waiting set existed: what waited then waits now, and nothing else.
TEST_F(UploadQueueTest, AnOlderFileKeepsWhatWaited) {
  CreateSqliteStoreAtVersion(path, 5);
  std::string sql;
  for (const auto& [rid, id, ended] : std::vector<std::tuple<int, std::string, std::string>>{
           {1, "uploaded", "2000"}, {2, "waiting", "3000"}, {3, "refused", "4000"}, {4, "open", "NULL"},
           {5, "waiting-too", "6000"}}) {
    sql += "INSERT INTO record(rid, id, started, ended, dut, station, operator, gauge, software, device, firmware, "
           "build, version, outcome) VALUES(" +
           std::to_string(rid) + ", '" + id + "', 1000, " + ended + ", 'D', 'S', 'O', 'sim', 'v', '', '', '', '', 0);";
  }
  sql += "INSERT INTO upload VALUES(1, 2500); INSERT INTO upload_refused VALUES(3, 4500, 'not UTF-8');";
  Sql(path, sql);
  MarkRecordWithoutWriter(path, "open");  // its lock file, which no one holds
  auto queue = OpenUploadQueue(path);
  // The open record has no writer left: opening the file closes it as interrupted, and it waits.
  EXPECT_EQ(PendingIds(*queue), (std::vector<std::string>{"waiting", "open", "waiting-too"}));
  EXPECT_EQ(PendingIds(*queue, 1), std::vector<std::string>{"waiting"});
  EXPECT_EQ(queue->PendingCount(), 3);
}

std::vector<std::string> IdsOf(const PendingBatch& batch) {
  std::vector<std::string> ids;
  for (const Record& r : batch.records) ids.push_back(r.id);
  return ids;
}

// The uploader reads the next batch while the one before it is on its way: a batch read after
// a position leaves out the unmarked records before it, a record that closes behind the
// position waits for a read from the start, and the marks of batches read ahead land on their
// own records.
TEST_F(UploadQueueTest, ABatchReadAheadStartsAfterTheOneBeforeIt) {
  auto store = OpenRecordStore(path, OpenMode::Write);
  Record open = Closed("o", 500);
  open.ended = 0;
  store->CreateRecord(open);  // the oldest rid, still running
  for (const char* id : {"a", "b", "c", "d", "e"}) store->PutRecord(Closed(id, 1000 * (id[0] - 'a' + 1)));
  auto queue = OpenUploadQueue(path);

  const PendingBatch first = queue->PendingAfter(0, 2);
  const PendingBatch second = queue->PendingAfter(first.last, 2);
  EXPECT_EQ(IdsOf(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(IdsOf(second), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(second.records.front(), Closed("c", 3000)) << "read whole";

  store->CloseRecord("o", Outcome::Pass, 9000);
  queue->MarkUploaded({"a", "b"}, 9500);
  const PendingBatch third = queue->PendingAfter(second.last, 2);
  EXPECT_EQ(IdsOf(third), std::vector<std::string>{"e"});
  const PendingBatch last = queue->PendingAfter(third.last, 2);
  EXPECT_TRUE(last.records.empty());
  EXPECT_EQ(last.last, third.last) << "an empty read stays where it was";

  queue->MarkUploaded({"c", "d"}, 9600);
  queue->MarkUploaded({"e"}, 9700);
  EXPECT_EQ(PendingIds(*queue), std::vector<std::string>{"o"}) << "the record closed behind the reads";
  EXPECT_EQ(ReadUploadState(path).uploaded, 5);
}

// A batch holds each record as the store loads it, entries and measurements under their own
// record, at most `limit`, oldest first.
TEST_F(UploadQueueTest, ABatchReadsRecordsWhole) {
  std::vector<Record> records;
  for (int i = 0; i < 5; ++i) {
    Record r = Closed("r" + std::to_string(i), 1000 * (i + 1));
    for (int seq = 2; seq <= i + 1; ++seq) {
      Entry more = r.entries.front();
      more.seq = seq;
      r.entries.push_back(more);
      r.measurements.push_back({seq, "temp0", std::nullopt, 20.0, 30.0, false});
    }
    records.push_back(r);
  }
  auto store = OpenRecordStore(path, OpenMode::Write);
  for (auto it = records.rbegin(); it != records.rend(); ++it) store->PutRecord(*it);  // rid order: r4 .. r0
  auto queue = OpenUploadQueue(path);
  const std::vector<Record> batch = queue->Pending(3);
  ASSERT_EQ(batch.size(), 3u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i], *store->Load(records[4 - i].id));
    EXPECT_EQ(batch[i], records[4 - i]);
  }
  // Records taken already between the waiting ones: their entries and measurements stay out of
  // the batch, whether the gap is narrow (the batch's rid range read in one sweep) or wide.
  const struct {
    std::vector<std::string> taken;
    std::vector<int> waiting;  // indexes into records, oldest rid first
  } gaps[] = {{{"r3"}, {4, 2, 1}}, {{"r3", "r2", "r1"}, {4, 0}}};
  for (const auto& gap : gaps) {
    SCOPED_TRACE(gap.taken.size());
    queue->MarkUploaded(gap.taken, 6000);
    std::vector<Record> expected;
    for (const int i : gap.waiting) expected.push_back(records[static_cast<std::size_t>(i)]);
    EXPECT_EQ(queue->Pending(3), expected);
  }
}

// One process owns the file once: its recording thread writes records while its uploader reads
// and marks them on the same store, and neither loses or garbles the other's work.
TEST_F(UploadQueueTest, OneStoreServesTheRecordsAndTheQueueFromTwoThreads) {
  constexpr int kRecords = 200;
  const std::shared_ptr<StationStore> station = OpenStationStore(path, OpenMode::Write);
  std::atomic<bool> written{false};
  std::thread recording([&] {
    for (int i = 0; i < kRecords; ++i) station->PutRecord(Closed("r" + std::to_string(i), 1000 + i));
    written = true;
  });
  int marked = 0;
  while (marked < kRecords) {
    const bool last = written;  // a batch read after the last write finds whatever still waits
    const PendingBatch batch = station->PendingAfter(0, 50);
    std::vector<std::string> ids;
    for (const Record& r : batch.records) {
      EXPECT_EQ(r.entries.size(), 1U) << r.id;
      ids.push_back(r.id);
    }
    if (!ids.empty()) station->MarkUploaded(ids, 5000);
    marked += static_cast<int>(ids.size());
    if (ids.empty() && last) break;
  }
  recording.join();
  EXPECT_EQ(marked, kRecords);
  EXPECT_EQ(station->PendingCount(), 0);
}

}  // namespace
}  // namespace kv::test
