// Store and forward against a real server: each record reaches the line's database exactly
// once, whatever stops the upload in between, and a station never waits for the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <future>
#include <sstream>
#include <thread>

#include "pg_server.h"
#include "record_samples.h"
#include "records/line/pg_store.h"
#include "records/station/sqlite_store.h"
#include "records/station/writer_lock.h"
#include "records/line/uploader.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "upload_setting.h"

extern char** environ;

namespace kv::records {

namespace {

using test::SampleRecords;

std::vector<Record> All(RecordStore& store) {
  std::vector<Record> out;
  store.ForEachRecord({}, [&](const Record& r) { out.push_back(r); });
  return out;
}

// The station's queue, each call passed on: a test's queue overrides the call it watches.
class ForwardingQueue : public UploadQueue {
 public:
  explicit ForwardingQueue(UploadQueue& inner) : inner_(inner) {}
  std::vector<Record> Pending(int limit) override { return inner_.Pending(limit); }
  PendingBatch PendingAfter(QueuePosition after, int limit) override { return inner_.PendingAfter(after, limit); }
  PendingRows ReadPendingAfter(QueuePosition after, int limit, StoredRowSink& sink) override {
    return inner_.ReadPendingAfter(after, limit, sink);
  }
  int PendingCount() override { return inner_.PendingCount(); }
  void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) override { inner_.MarkUploaded(ids, at); }
  void MarkRefused(const std::string& id, const std::string& reason, TimePoint at) override {
    inner_.MarkRefused(id, reason, at);
  }

 private:
  UploadQueue& inner_;
};

// The station's queue with a hook after each batch is marked (1, 2, ...).
class WatchedQueue : public ForwardingQueue {
 public:
  WatchedQueue(UploadQueue& inner, std::function<void(int)> afterMark)
      : ForwardingQueue(inner), afterMark_(std::move(afterMark)) {}
  void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) override {
    ForwardingQueue::MarkUploaded(ids, at);
    afterMark_(++marks_);
  }

 private:
  std::function<void(int)> afterMark_;
  int marks_ = 0;
};

// A station dying between the server's commit and its own mark: the batch is on the server
// but still waits on the station.
class DyingQueue : public ForwardingQueue {
 public:
  DyingQueue(UploadQueue& inner, int dieAtMark) : ForwardingQueue(inner), dieAtMark_(dieAtMark) {}
  void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) override {
    if (++marks_ == dieAtMark_) throw StoreError("the station stopped before marking");
    ForwardingQueue::MarkUploaded(ids, at);
  }

 private:
  int dieAtMark_;
  int marks_ = 0;
};

// The station's queue with a hook before each batch read after another (1, 2, ...): the
// uploader reads those while the batch before them is on its way to the server.
class ReadAheadQueue : public ForwardingQueue {
 public:
  ReadAheadQueue(UploadQueue& inner, std::function<void(int)> beforeRead)
      : ForwardingQueue(inner), beforeRead_(std::move(beforeRead)) {}
  PendingRows ReadPendingAfter(QueuePosition after, int limit, StoredRowSink& sink) override {
    if (after != 0) beforeRead_(++reads_);
    return ForwardingQueue::ReadPendingAfter(after, limit, sink);
  }

 private:
  std::function<void(int)> beforeRead_;
  int reads_ = 0;
};

TEST(StoreAndForward, EachClosedRecordOnceEvenWhenTheStationStopsAfterTheServerCommitted) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  const std::vector<Record> records = SampleRecords(30, "st-01");
  test::WriteStationFile(file, records);
  Record open = SampleRecords(1, "st-01", 1'766'000'000'000)[0];
  open.entries.clear();
  open.ended = 0;
  const auto running = OpenSqliteStore(file, OpenMode::Write);
  running->CreateRecord(open);  // a run still going: not uploaded

  const auto queue = OpenUploadQueue(file);
  DyingQueue dying(*queue, 3);
  const UploadResult first = Upload(dying, db.StationUrl(), 7);
  EXPECT_EQ(first.sent, 14);
  EXPECT_EQ(first.waiting, 16);
  EXPECT_NE(first.error.find("the station stopped before marking"), std::string::npos) << first.error;
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "21") << "the third batch was committed";

  const UploadResult second = Upload(*queue, db.StationUrl(), 7);
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(second.sent, 16);
  EXPECT_EQ(second.stored, 9) << "the seven of the third batch were there already";
  EXPECT_EQ(second.waiting, 0);
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(All(line), records);
  const UploadState state = ReadUploadState(file);
  EXPECT_EQ(state.uploaded, 30);
  EXPECT_EQ(state.waiting, std::set<std::string>{open.id});

  const UploadResult third = Upload(*queue, db.StationUrl(), 7);
  EXPECT_EQ(third.sent, 0);
  EXPECT_EQ(third.error, "");
}

TEST(StoreAndForward, ServerStoppedMidUploadAndStartedAgainLosesNothingAndDoublesNothing) {
  test::PrivatePgCluster cluster;
  if (cluster.server() == nullptr) GTEST_SKIP() << cluster.skipReason();
  test::ScratchDatabase db(*cluster.server());
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  const std::vector<Record> records = SampleRecords(2000, "st-01");
  test::WriteStationFile(file, records);

  const auto queue = OpenUploadQueue(file);
  WatchedQueue halting(*queue, [&](int mark) {
    if (mark == 2) cluster.Halt();  // the server goes away between the second batch and the third
  });
  const UploadResult cut = Upload(halting, db.StationUrl(), 200);
  EXPECT_EQ(cut.sent, 400);
  EXPECT_EQ(cut.waiting, 1600);
  EXPECT_FALSE(cut.error.empty());

  const UploadResult away = Upload(*queue, db.StationUrl(), 200);
  EXPECT_EQ(away.sent, 0);
  EXPECT_EQ(away.waiting, 1600);
  EXPECT_NE(away.error.find("cannot connect"), std::string::npos) << away.error;

  cluster.Resume();
  const UploadResult rest = Upload(*queue, db.StationUrl(), 200);
  EXPECT_EQ(rest.error, "");
  EXPECT_EQ(rest.sent, 1600);
  EXPECT_EQ(rest.stored, 1600);
  EXPECT_EQ(rest.waiting, 0);
  EXPECT_EQ(db.AdminValue("SELECT count(*) || ' ' || count(DISTINCT id) FROM calrec.records"), "2000 2000");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.entries"), "8000");
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(All(line), records);
}

// The server goes away while the station reads the batch after the one in flight: whether or
// not that one was committed, every record the station marks is on the line, and the next
// upload sends the rest, each record once.
TEST(StoreAndForward, TheServerGoingAwayWhileTheNextBatchIsReadMarksOnlyWhatTheLineCommitted) {
  test::PrivatePgCluster cluster;
  if (cluster.server() == nullptr) GTEST_SKIP() << cluster.skipReason();
  test::ScratchDatabase db(*cluster.server());
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  const std::vector<Record> records = SampleRecords(1000, "st-01");
  test::WriteStationFile(file, records);

  const auto queue = OpenUploadQueue(file);
  ReadAheadQueue halting(*queue, [&](int read) {
    if (read == 2) cluster.Halt();  // beside the second batch's COPY
  });
  const UploadResult cut = Upload(halting, db.StationUrl(), 200);
  EXPECT_FALSE(cut.error.empty());
  EXPECT_GE(cut.sent, 200);
  EXPECT_LE(cut.sent, 400);
  EXPECT_EQ(cut.waiting, 1000 - cut.sent);

  cluster.Resume();
  const std::string onTheLine = db.AdminValue("SELECT count(*) FROM calrec.records");
  const std::set<std::string> waiting = ReadUploadState(file).waiting;
  for (const Record& r : records) {
    if (waiting.contains(r.id)) continue;
    EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records WHERE id = '" + r.id + "'"), "1")
        << r.id << " is marked on the station";
  }
  const UploadResult rest = Upload(*queue, db.StationUrl(), 200);
  EXPECT_EQ(rest.error, "");
  EXPECT_EQ(rest.sent, 1000 - cut.sent);
  EXPECT_EQ(rest.stored, 1000 - std::stoi(onTheLine));
  EXPECT_EQ(rest.waiting, 0);
  EXPECT_EQ(db.AdminValue("SELECT count(*) || ' ' || count(DISTINCT id) FROM calrec.records"), "1000 1000");
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(All(line), records);
}

// flock(2) that takes every lock: as if the writer had gone.
int FlockAlwaysFree(int, int) { return 0; }

// A record closed by mistake as interrupted (its writer's lock taken for free) and uploaded so
// reads the same on the station and on the line: its writer's later changes are refused there,
// never taken in part.
TEST(StoreAndForward, ARecordClosedByMistakeHasOneOutcomeOnTheStationAndTheLine) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  Record run = SampleRecords(1, "st-01")[0];
  const std::vector<Entry> entries = run.entries;
  run.entries.clear();
  run.measurements.clear();
  run.ended = 0;
  const auto writer = OpenSqliteStore(file, OpenMode::Write);
  writer->CreateRecord(run);
  writer->SaveEntry(run.id, entries[0]);
  SetFlockForTesting(&FlockAlwaysFree);
  const auto queue = OpenUploadQueue(file);  // a writer's open: closes it
  SetFlockForTesting(nullptr);
  EXPECT_EQ(Upload(*queue, db.StationUrl()).sent, 1);

  EXPECT_THROW(writer->SaveEntry(run.id, entries[1]), StoreError);
  EXPECT_THROW(writer->CloseRecord(run.id, Outcome::Pass, run.started + 900), StoreError);
  const std::optional<Record> line = PgRecordStore(db.QualityUrl()).Load(run.id);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->outcome, Outcome::Interrupted);
  EXPECT_EQ(line->entries, std::vector<Entry>{entries[0]});
  EXPECT_EQ(line, OpenSqliteStore(file, OpenMode::Read)->Load(run.id));
}

// A run that was open when the upload began, and closes while later records go, has the oldest
// rid of those waiting: it goes in the same upload, not the next one.
TEST(StoreAndForward, ARecordClosedBehindTheBatchesGoesInTheSameUpload) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  std::vector<Record> records = SampleRecords(21, "st-01");
  Record& run = records.front();
  run.entries.clear();
  run.measurements.clear();
  Record open = run;
  open.ended = 0;
  const auto running = OpenSqliteStore(file, OpenMode::Write);
  running->CreateRecord(open);
  for (std::size_t i = 1; i < records.size(); ++i) running->PutRecord(records[i]);

  const auto queue = OpenUploadQueue(file);
  ReadAheadQueue closing(*queue, [&](int read) {
    if (read == 1) running->CloseRecord(run.id, run.outcome, run.ended);
  });
  const UploadResult result = Upload(closing, db.StationUrl(), 7);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.sent, 21);
  EXPECT_EQ(result.waiting, 0);
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(All(line), records);
}

TEST(StoreAndForward, TheBackgroundUploaderWaitsOutTheServerWithoutHoldingUpTheStation) {
  test::PrivatePgCluster cluster;
  if (cluster.server() == nullptr) GTEST_SKIP() << cluster.skipReason();
  test::ScratchDatabase db(*cluster.server());
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  const std::vector<Record> records = SampleRecords(12, "st-01");
  test::WriteStationFile(file, {records.begin(), records.begin() + 4});

  std::mutex mutex;
  std::vector<std::string> log;
  const auto uploader = StartBackgroundUpload(file, db.StationUrl(), [&](const std::string& line) {
    std::lock_guard lock(mutex);
    log.push_back(line);
  });
  ASSERT_TRUE(uploader->Drain(30000));

  cluster.Halt();
  const auto station = OpenSqliteStore(file, OpenMode::Write);
  for (std::size_t i = 4; i < 8; ++i) {
    station->PutRecord(records[i]);
    uploader->Notify();  // returns at once: the upload happens on the uploader's thread
  }
  EXPECT_FALSE(uploader->Drain(30000)) << "the records wait while the server is away";
  EXPECT_EQ(ReadUploadState(file).waiting.size(), 4u);

  cluster.Resume();
  for (std::size_t i = 8; i < records.size(); ++i) station->PutRecord(records[i]);
  uploader->Notify();
  ASSERT_TRUE(uploader->Drain(30000));
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(All(line), records);
  std::lock_guard lock(mutex);
  ASSERT_EQ(log.size(), 2u) << "one line when it fails, one when it works again";
  EXPECT_NE(log[0].find("failed"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(" on the station and go"), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find("0 records"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("works again"), std::string::npos) << log[1];
}

TEST(StoreAndForward, StoppingTheUploaderDoesNotWaitForAServerThatDoesNotAnswer) {
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  test::WriteStationFile(file, SampleRecords(3, "st-01"));
  // A server that takes the connection and never answers: the upload hangs until it is stopped.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url =
      "postgresql://u@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/calrec?connect_timeout=600";
  auto uploader = StartBackgroundUpload(file, url, {});
  uploader->Notify();
  EXPECT_FALSE(uploader->Drain(300));
  // Destroying the uploader returns well within this bound; one that ignored the stop would
  // wait for the URL's connect_timeout (600 s).
  constexpr auto kStopBound = std::chrono::seconds(60);
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopper([&] {
    uploader.reset();
    stopped.set_value();
  });
  const bool prompt = done.wait_for(kStopBound) == std::future_status::ready;
  // Closing the listener resets the connection it never accepted, so a stuck uploader ends too.
  close(listener);
  stopper.join();
  EXPECT_TRUE(prompt) << "the uploader did not stop within " << kStopBound.count() << " s";
  EXPECT_EQ(ReadUploadState(file).waiting.size(), 3u);
}

// The line's backend of the upload stopped (SIGSTOP) while it waits on a statement: destroying
// the uploader, as a station does at its end or on SIGTERM, cancels the statement and gives the
// server 2 s to end it, instead of waiting out the 120 s answer bound.
TEST(StoreAndForward, StoppingTheUploaderDoesNotWaitOutTheBoundOfABackendThatStopped) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  test::WriteStationFile(file, SampleRecords(3, "st-01"));
  // The records table locked: the upload's statement waits on the server until the lock goes.
  PgConnection admin(db.AdminUrl());
  PgTransaction locked(admin);
  admin.Exec("LOCK TABLE calrec.records IN ACCESS EXCLUSIVE MODE");
  auto uploader = StartBackgroundUpload(file, db.StationUrl(), {});
  uploader->Notify();
  const auto backend = static_cast<pid_t>(db.StationBackendWaitingOnALock());
  ASSERT_NE(backend, 0) << "the upload never waited on the lock";
  if (kill(backend, SIGSTOP) != 0) GTEST_SKIP() << "cannot stop the server's process here";
  struct Continue {
    pid_t pid;
    ~Continue() { kill(pid, SIGCONT); }
  } resume{backend};
  const auto start = std::chrono::steady_clock::now();
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopper([&] {
    uploader.reset();
    stopped.set_value();
  });
  // Generous for a loaded machine; the answer bound it must not wait out is 120 s.
  const bool prompt = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  kill(backend, SIGCONT);
  stopper.join();
  EXPECT_TRUE(prompt) << "the uploader took "
                      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
                      << " s to stop";
  EXPECT_EQ(ReadUploadState(file).waiting.size(), 3u);
}

// Runs a program; its exit status, with standard output and error in `out` and `err`.
int Run(const std::vector<std::string>& args, std::string& out, std::string& err,
        const std::vector<std::string>& extraEnv = {}) {
  const test::ProgramRun run = test::RunProgram(args, extraEnv);
  out = run.out;
  err = run.err;
  return run.status;
}

TEST(LineOfStations, SixteenStationsCalibratingAtOnceStoreEachRecordOnce) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  constexpr int kStations = 16;
  constexpr int kJobs = 3;
  std::vector<test::StartedProgram> stations;
  std::vector<std::string> files;
  for (int s = 0; s < kStations; ++s) {
    files.push_back(folder.root() + "station" + std::to_string(s) + ".sqlite");
    const std::string station = "st-" + std::to_string(s);
    const std::string jobs = std::to_string(kJobs);
    const std::string url = db.StationUrl();
    // Its output stays the test's own, so a station's failure shows above.
    stations.push_back(test::StartProgram({KV_STATION_EXE, files.back(), url, station, jobs}));
    ASSERT_GT(stations.back().pid, 0);
  }
  for (const test::StartedProgram& started : stations) {
    EXPECT_EQ(test::WaitProgram(started), 0) << "a station failed (its output is above)";
  }
  EXPECT_EQ(db.AdminValue("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || count(DISTINCT station) "
                          "FROM calrec.records"),
            "48 48 16");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.entries"), "192");
  PgRecordStore line(db.QualityUrl());
  for (const std::string& file : files) {
    const auto station = OpenSqliteStore(file, OpenMode::Existing);
    for (const Record& r : All(*station)) {
      EXPECT_EQ(r.outcome, Outcome::Pass);
      EXPECT_EQ(line.Load(r.id), r);
    }
  }
}

#ifdef KV_CALREC_EXE

std::string Calrec(const std::vector<std::string>& args, int expectStatus = 0,
                   const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {KV_CALREC_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::string out, err;
  EXPECT_EQ(Run(all, out, err, env), expectStatus) << err;
  return expectStatus == 0 ? out : err;
}

TEST(CalrecOnTheLine, EveryReadingCommandAnswersFromTheLineAsFromTheStation) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  const std::vector<Record> records = SampleRecords(25, "st-01");
  test::WriteStationFile(file, records);
  // The station's setting, as tessaro and nbcal read it: [records] upload in Tessaro.ini.
  test::TempDir appDir;
  EXPECT_NE(Calrec({"--records", file, "sync", "--appdir", appDir.root()}, 2).find("nowhere to upload to"),
            std::string::npos);
  appDir.Write("Tessaro.ini", "[Records]\n; the line's database\nupload = " + db.StationUrl() + "\n");
  EXPECT_EQ(UploadSetting(appDir.root() + "Tessaro.ini"), db.StationUrl());
  EXPECT_EQ(Calrec({"--records", file, "sync", "--appdir", appDir.root()}), "uploaded 25 (new 25) waiting 0\n");

  const std::string url = db.QualityUrl();
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"list", "--dut", "PACK-3", "--limit", "2"},
      {"show", records[5].id},
      {"show", "PACK-4"},
      {"show", records[7].id.substr(0, 13)},
      {"export", "--format", "csv"},
      {"export", "--format", "jsonl", "--outcome", "fail"},
      {"report"},
      {"report", "--by", "day", "--since", "2025-12-06"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> fromFile = {"--records", file};
    std::vector<std::string> fromLine = {"--records", url};
    fromFile.insert(fromFile.end(), command.begin(), command.end());
    fromLine.insert(fromLine.end(), command.begin(), command.end());
    const std::string expected = Calrec(fromFile);
    EXPECT_FALSE(expected.empty()) << command[0];
    EXPECT_EQ(Calrec(fromLine), expected) << command[0];
  }
}

TEST(CalrecOnTheLine, RecordsWaitOnTheStationWhenTheServerRefusesOrIsAway) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  const std::vector<Record> records = SampleRecords(8, "st-01");
  test::WriteStationFile(file, {records.begin(), records.begin() + 5});
  Calrec({"--records", file, "sync", "--upload", db.StationUrl()});
  const auto station = OpenSqliteStore(file, OpenMode::Write);
  for (std::size_t i = 5; i < records.size(); ++i) station->PutRecord(records[i]);

  // A wrong password, from a password file as a station keeps it: refused, said so, nothing lost.
  const std::string wrongPass = folder.Write("pgpass", "*:*:*:*:wrong-password\n");
  std::filesystem::permissions(wrongPass, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string refused =
      Calrec({"--records", file, "sync", "--upload", db.StationUrl()}, 1, {"PGPASSFILE=" + wrongPass});
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
  EXPECT_NE(refused.find("3 records wait in " + file), std::string::npos) << refused;
  EXPECT_EQ(refused.find("wrong-password"), std::string::npos) << refused;

  // No server at all, and a password typed into the URL: masked wherever it is printed.
  const std::string away =
      Calrec({"--records", file, "sync", "--upload", "postgresql://st:s3cret@127.0.0.1:1/calrec"}, 1);
  EXPECT_NE(away.find("cannot connect to postgresql://st:***@127.0.0.1:1/calrec"), std::string::npos) << away;
  EXPECT_NE(away.find("3 records wait"), std::string::npos) << away;
  EXPECT_EQ(away.find("s3cret"), std::string::npos) << away;

  const std::string list = Calrec({"--records", file, "list"});
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = list.find(records[i].id);
    ASSERT_NE(at, std::string::npos);
    const std::string line = list.substr(at, list.find('\n', at) - at);
    EXPECT_EQ(line.ends_with(" upload=waiting"), i >= 5) << line;
  }

  EXPECT_EQ(Calrec({"--records", file, "sync", "--upload", db.StationUrl()}), "uploaded 3 (new 3) waiting 0\n");
  EXPECT_EQ(Calrec({"--records", file, "list"}).find("upload=waiting"), std::string::npos);
}

// Provenance through calrec: a station's record under another station's name or dated ahead of
// the server is refused and kept on the station as refused; `calrec db` gives logins stations;
// `list` and `show` tell who the line took a record from.
TEST(CalrecOnTheLine, ALoginsRecordsOfOtherStationsOrFromTheFutureAreRefused) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  std::vector<Record> records = SampleRecords(2, "st-01");
  const Record other = SampleRecords(1, "line2-st9")[0];
  const Record future = SampleRecords(1, "st-01", *ParseTime("2099-01-01"))[0];
  records.push_back(other);
  records.push_back(future);
  test::WriteStationFile(file, records);
  const std::string refused = Calrec({"--records", file, "sync", "--upload", db.StationUrl()}, 1);
  EXPECT_NE(refused.find(other.id + ": "), std::string::npos) << refused;
  EXPECT_NE(refused.find("may not write records of station line2-st9"), std::string::npos) << refused;
  EXPECT_NE(refused.find(future.id + ": "), std::string::npos) << refused;
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "2");
  const std::string list = Calrec({"--records", file, "list"});
  for (const Record& r : {other, future}) {
    const std::size_t at = list.find(r.id);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(list.substr(at, list.find('\n', at) - at).ends_with(" upload=refused"), true) << list;
  }

  // The owner gives the login the other station; its later records go.
  const std::string pair = "login=\"" + db.stationUser() + "\" station=\"line2-st9\"\n";
  EXPECT_EQ(Calrec({"--records", db.AdminUrl(), "db", "allow", db.stationUser(), "line2-st9"}), pair);
  EXPECT_NE(Calrec({"--records", db.AdminUrl(), "db", "logins"}).find(pair), std::string::npos);
  const Record later = SampleRecords(1, "line2-st9")[0];
  OpenSqliteStore(file, OpenMode::Write)->PutRecord(later);
  EXPECT_EQ(Calrec({"--records", file, "sync", "--upload", db.StationUrl()}), "uploaded 1 (new 1) waiting 0\n");
  EXPECT_EQ(Calrec({"--records", db.AdminUrl(), "db", "disallow", db.stationUser(), "line2-st9"}), pair);
  EXPECT_NE(Calrec({"--records", db.AdminUrl(), "db", "disallow", db.stationUser(), "line2-st9"}, 1).find("line2-st9"),
            std::string::npos);
  EXPECT_NE(Calrec({"--records", db.AdminUrl(), "db", "allow", db.stationUser()}, 2).find("LOGIN and STATION"),
            std::string::npos);

  // Who the line took each record from, and when.
  const std::string received = "received_by=\"" + db.stationUser() + "\" received=";
  const std::string onLine = Calrec({"--records", db.QualityUrl(), "list", "--received"});
  const std::size_t at = onLine.find(later.id);
  ASSERT_NE(at, std::string::npos) << onLine;
  const std::string line = onLine.substr(at, onLine.find('\n', at) - at);
  EXPECT_NE(line.find(" station=\"line2-st9\" "), std::string::npos) << line;
  EXPECT_NE(line.find(" " + received), std::string::npos) << line;
  EXPECT_EQ(Calrec({"--records", db.QualityUrl(), "list"}).find("received"), std::string::npos);
  const std::string shown = Calrec({"--records", db.QualityUrl(), "show", later.id, "--received"});
  EXPECT_NE(shown.find("\nreceived_by \"" + db.stationUser() + "\"\nreceived 20"), std::string::npos) << shown;
  EXPECT_NE(Calrec({"--records", file, "list", "--received"}).find(" received_by=- received=-"), std::string::npos);
}

// A loopback listener that takes connections and never answers them.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

// Every command that reaches the line's database gives up on a server that never answers
// within its connect timeout, with a clear error, whatever form the location takes.
TEST(CalrecOnTheLine, AServerThatNeverAnswersIsAClearErrorWithinTheBound) {
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  test::WriteStationFile(file, SampleRecords(3, "st-01"));
  SilentServer silent;
  const std::string url = "postgresql://u@127.0.0.1:" + silent.port() + "/calrec?connect_timeout=1";
  const std::string keywords = "host=127.0.0.1 port=" + silent.port() + " dbname=calrec user=u connect_timeout=1";
  for (const std::string& location : {url, keywords}) {
    SCOPED_TRACE(location);
    const std::string listed = Calrec({"--records", location, "list"}, 1);
    EXPECT_NE(listed.find("did not answer within 1 s"), std::string::npos) << listed;
    const std::string synced = Calrec({"--records", file, "sync", "--upload", location}, 1);
    EXPECT_NE(synced.find("did not answer within 1 s"), std::string::npos) << synced;
    EXPECT_NE(synced.find("3 records wait in " + file), std::string::npos) << synced;
  }
}

// libpq's keyword/value and service forms name the line's database as a URL does.
TEST(CalrecOnTheLine, EveryFormOfLocationLibpqTakesReachesTheLine) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  test::WriteStationFile(file, SampleRecords(4, "st-01"));
  const std::string services = folder.Write(
      "pg_service.conf", "[line]\nhost=127.0.0.1\nport=" + server->port + "\ndbname=" + db.name() + "\n");
  const std::vector<std::string> env = {"PGSERVICEFILE=" + services};
  EXPECT_EQ(Calrec({"--records", file, "sync", "--upload", "service=line user=" + db.stationUser()}, 0, env),
            "uploaded 4 (new 4) waiting 0\n");
  const std::string expected = Calrec({"--records", file, "list"});
  const std::string quality = db.QualityUrl().substr(db.QualityUrl().find("//") + 2);
  const std::string user = quality.substr(0, quality.find('@'));
  for (const std::string& location : {"service=line user=" + user,
                                      "host=127.0.0.1 port=" + server->port + " dbname=" + db.name() + " user=" + user}) {
    EXPECT_EQ(Calrec({"--records", location, "list"}, 0, env), expected) << location;
  }
}

// A record left open by a killed run closes as interrupted once its process is gone, and
// then reaches the line like any other; while its process runs it waits.
TEST(CalrecOnTheLine, AnInterruptedRecordArrivesAtTheLine) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  test::WriteStationFile(file, SampleRecords(2, "st-01"));
  Record open = SampleRecords(1, "st-01", 1'766'000'000'000)[0];
  const std::vector<Entry> entries = open.entries;
  open.entries.clear();
  open.measurements.clear();
  open.ended = 0;
  open.outcome = Outcome::Interrupted;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto station = OpenSqliteStore(file, OpenMode::Write);
    station->CreateRecord(open);
    station->SaveEntry(open.id, entries.front());
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(Calrec({"--records", file, "sync", "--upload", db.StationUrl()}), "uploaded 2 (new 2) waiting 0\n");
  EXPECT_NE(Calrec({"--records", file, "list"}).find(open.id + " "), std::string::npos);

  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Calrec({"--records", file, "sync", "--upload", db.StationUrl()}), "uploaded 1 (new 1) waiting 0\n");
  EXPECT_EQ(db.AdminValue("SELECT outcome || ' ' || (ended IS NOT NULL) || ' ' || (SELECT count(*) FROM "
                          "calrec.entries e WHERE e.record_id = r.id) FROM calrec.records r WHERE id = '" +
                          open.id + "'"),
            "interrupted true 1");
  EXPECT_EQ(Calrec({"--records", file, "list"}).find("upload=waiting"), std::string::npos);
}

// A record kept before its text was checked at input (not UTF-8) is refused by the line's
// database for ever: sync reports it once, by id, and the records behind it go on.
TEST(CalrecOnTheLine, ARecordTheLineRefusesIsReportedOnceAndSkipped) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  std::vector<Record> records = SampleRecords(4, "st-01");
  records[1].meta.dut = "PACK-\xff";
  test::WriteStationFile(file, records);

  const std::string first = Calrec({"--records", file, "sync", "--upload", db.StationUrl()}, 1);
  EXPECT_NE(first.find("refused record " + records[1].id), std::string::npos) << first;
  EXPECT_NE(first.find("not sent again"), std::string::npos) << first;
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "3");
  EXPECT_EQ(Calrec({"--records", file, "sync", "--upload", db.StationUrl()}), "uploaded 0 (new 0) waiting 0\n");
  const std::string list = Calrec({"--records", file, "list"});
  EXPECT_NE(list.find(" upload=refused\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("upload=waiting"), std::string::npos) << list;
}

// A password with an unencoded '/' or '@' would be misread by libpq as host, port or database
// and printed in its messages: it is refused, and never shown.
TEST(CalrecOnTheLine, APasswordIsNeverShownWhateverTheUrlLooksLike) {
  test::TempDir folder;
  const std::string file = folder.root() + "station.sqlite";
  test::WriteStationFile(file, SampleRecords(1, "st-01"));
  for (const std::string password : {"Xq7/Zk9@Wm", "Xq7@Zk9", "Xq7/Zk9"}) {
    const std::string url = "postgresql://st:" + password + "@127.0.0.1:1/calrec";
    for (const auto& command : std::vector<std::vector<std::string>>{{"--records", url, "list"},
                                                                     {"--records", file, "sync", "--upload", url}}) {
      const std::string err = Calrec(command, 1);
      for (const char* piece : {"Xq7", "Zk9", "Wm"}) EXPECT_EQ(err.find(piece), std::string::npos) << err;
      EXPECT_NE(err.find("postgresql://st:***@127.0.0.1:1/calrec"), std::string::npos) << err;
    }
  }
}

TEST(CalrecOnTheLine, DbInitAndMigrateNeedALineDatabase) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  EXPECT_NE(Calrec({"db", "init", "--records", db.AdminUrl()}).find("(up to date)"), std::string::npos);
  EXPECT_NE(Calrec({"db", "migrate", "--records", db.AdminUrl()}).find("(up to date)"), std::string::npos);
  EXPECT_NE(Calrec({"db", "init", "--records", "/tmp/x.sqlite"}, 2).find("postgresql://"), std::string::npos);
  EXPECT_NE(Calrec({"db", "drop", "--records", db.AdminUrl()}, 2).find("drop"), std::string::npos);
}

// The sums the line keeps per station and day: quality engineering checks them, a row gone wrong
// is named and the check fails, the owner rebuilds them, a station may not.
TEST(CalrecOnTheLine, DbChecksAndRebuildsTheSumsTheLineKeeps) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  PgRecordStore(db.StationUrl()).PutNewRecords(SampleRecords(12, "st-01"));
  EXPECT_EQ(Calrec({"db", "check-sums", "--records", db.QualityUrl()}).rfind("sums match the stored records ", 0), 0U);
  db.Admin("UPDATE calrec.figure_day_sums SET n = n + 1 WHERE figure = 'voltage'");
  EXPECT_NE(Calrec({"db", "check-sums", "--records", db.QualityUrl()}, 1).find("kept sums differ"), std::string::npos);
  const std::string rows = db.AdminValue("SELECT count(*) FROM calrec.figure_day_sums");
  EXPECT_EQ(Calrec({"db", "rebuild-sums", "--records", db.AdminUrl()}).rfind("sums rebuilt: " + rows + " ", 0), 0U);
  EXPECT_EQ(Calrec({"db", "check-sums", "--records", db.QualityUrl()}).rfind("sums match", 0), 0U);
  EXPECT_NE(Calrec({"db", "rebuild-sums", "--records", db.StationUrl()}, 1).find("permission denied"), std::string::npos);
}

#endif

}  // namespace
}  // namespace kv::records
