// nbcal on a line with a database server: each run's record reaches the line's database in the
// background, once, and a server that is away costs the calibration nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/line/pg_connection.h"
#include "records/line/pg_store.h"
#include "records/station/sqlite_store.h"
#include "records/line/uploader.h"
#include "records_pg/pg_server.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kv::records;
using Words = std::vector<std::string>;

// The whole calibration job, the load switched between the phases, and its verification.
const Words kWholeJob{"bench", "current=0", "click", "btncalpg1", "click", "btnCalCCCounter", "click", "btnBoardOffset",
                      "bench", "current=-2000", "click", "btnPackCurrent", "tab", "0", "check", "chkVoltageCal",
                      "check", "chkTemp(0)", "check", "chkTemp(1)", "set", "txtActualTemp(0)=25", "set",
                      "txtActualTemp(1)=25", "click", "btnCalibrate", "verify", "voltage=4000+-5"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A started nbcal process; its output goes to files in `folder`.
struct Started {
  kv::test::StartedProgram program;
  std::string out;
  std::string err;
};

Started Start(const Words& arguments, const std::string& folder, const std::string& name) {
  Words all{KV_NBCAL_EXE};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const kv::test::StartedProgram program =
      kv::test::StartProgram(all, {{}, folder + name + ".out", folder + name + ".err"});
  return Started{program, program.outFile, program.errFile};
}

int Wait(const Started& started) { return kv::test::WaitProgram(started.program); }

// The id in nbcal's last line, `record <id> <outcome>`, when the outcome is `outcome`.
std::string RecordId(const std::string& out, const std::string& outcome) {
  std::istringstream lines(out);
  std::string last;
  for (std::string line; std::getline(lines, line);) last = line;
  const std::string tail = " " + outcome;
  if (last.rfind("record ", 0) != 0 || !last.ends_with(tail)) return {};
  return last.substr(7, last.size() - 7 - tail.size());
}

Words Job(const std::string& records, const std::string& url, const std::string& dut, const std::string& station) {
  Words words{"--records", records, "--upload", url, "--dut", dut, "--station", station};
  words.insert(words.end(), kWholeJob.begin(), kWholeJob.end());
  return words;
}

TEST(NbcalOnTheLine, EachRunUploadsItsRecordInTheBackground) {
  REQUIRE_SERVER(server);
  kv::test::ScratchDatabase db(*server);
  kv::test::TempDir folder;
  const std::string records = folder.root() + "station.sqlite";
  const Started run = Start(Job(records, db.StationUrl(), "PK-0001", "st-1"), folder.root(), "run");
  ASSERT_EQ(Wait(run), 0) << ReadFile(run.err);
  EXPECT_EQ(ReadFile(run.err), "");
  const std::string id = RecordId(ReadFile(run.out), "pass");
  ASSERT_FALSE(id.empty()) << ReadFile(run.out);
  // On the server as on the station, and no longer waiting there.
  const auto station = OpenSqliteStore(records, OpenMode::Existing);
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(line.Load(id), station->Load(id));
  EXPECT_TRUE(ReadUploadState(records).waiting.empty());
}

TEST(NbcalOnTheLine, AServerThatIsAwayLeavesTheRecordWaitingAndTheRunPasses) {
  kv::test::TempDir folder;
  const std::string records = folder.root() + "station.sqlite";
  // Nothing listens on port 1; the password must not show anywhere.
  const Started run = Start(Job(records, "postgresql://station:s3cret@127.0.0.1:1/calrec", "PK-0002", "st-1"),
                            folder.root(), "run");
  ASSERT_EQ(Wait(run), 0) << ReadFile(run.err);
  const std::string id = RecordId(ReadFile(run.out), "pass");
  ASSERT_FALSE(id.empty()) << ReadFile(run.out);
  const std::string err = ReadFile(run.err);
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  EXPECT_NE(err.find("nbcal: upload to postgresql://station:***@127.0.0.1:1/calrec failed: "), std::string::npos)
      << err;
  // Counted after the run's own record was closed: it waits, and is the only one.
  EXPECT_NE(err.find("nbcal: note: 1 record waits on the station"), std::string::npos) << err;
  EXPECT_EQ(err.find("0 records"), std::string::npos) << err;
  EXPECT_EQ(ReadUploadState(records).waiting, std::set<std::string>{id});
}

TEST(NbcalOnTheLine, SixteenProcessesCalibratingAtOnceLeaveEachRecordOnceOnTheServer) {
  REQUIRE_SERVER(server);
  kv::test::ScratchDatabase db(*server);
  kv::test::TempDir folder;
  // Four stations of four adapters each: the processes of a station share its file, and their
  // uploads may send one another's records.
  constexpr int kStations = 4;
  constexpr int kAdapters = 4;
  std::vector<Started> runs;
  for (int s = 0; s < kStations; ++s) {
    for (int a = 0; a < kAdapters; ++a) {
      const std::string name = "st" + std::to_string(s) + "-" + std::to_string(a);
      runs.push_back(Start(Job(folder.root() + "st" + std::to_string(s) + ".sqlite", db.StationUrl(), "PK-" + name,
                               "st-" + std::to_string(s)),
                           folder.root(), name));
      ASSERT_GT(runs.back().program.pid, 0);
    }
  }
  std::set<std::string> ids;
  for (const Started& run : runs) {
    EXPECT_EQ(Wait(run), 0) << ReadFile(run.err);
    const std::string id = RecordId(ReadFile(run.out), "pass");
    EXPECT_FALSE(id.empty()) << ReadFile(run.out) << ReadFile(run.err);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kStations * kAdapters));
  EXPECT_EQ(db.AdminValue("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || count(DISTINCT station) "
                          "FROM calrec.records"),
            "16 16 4");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.entries"), "64");
  PgRecordStore line(db.QualityUrl());
  for (int s = 0; s < kStations; ++s) {
    const std::string file = folder.root() + "st" + std::to_string(s) + ".sqlite";
    EXPECT_TRUE(ReadUploadState(file).waiting.empty()) << file;
    const auto station = OpenSqliteStore(file, OpenMode::Existing);
    int count = 0;
    station->ForEachRecord({}, [&](const Record& r) {
      ++count;
      EXPECT_EQ(line.Load(r.id), r);
    });
    EXPECT_EQ(count, kAdapters);
  }
}

// The line's backend of nbcal's upload stopped (SIGSTOP) while it holds a statement: nbcal ends
// within seconds of its last step (the 5 s the run gives its upload, then the cancel's 2 s) and
// of SIGTERM, not after the 120 s answer bound.
TEST(NbcalOnTheLine, ABackendStoppedMidUploadHoldsTheRunNeitherAtItsEndNorAfterSigterm) {
  REQUIRE_SERVER(server);
  kv::test::ScratchDatabase db(*server);
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "SIGTERM" : "run to its end");
    kv::test::TempDir folder;
    const std::string records = folder.root() + "station.sqlite";
    // A record waiting on the station from a run whose server was away.
    const Started away = Start(Job(records, "postgresql://station@127.0.0.1:1/calrec", "PK-1", "st-1"),
                               folder.root(), "away");
    ASSERT_EQ(Wait(away), 0) << ReadFile(away.err);
    // The records table locked: the next run's upload of that record waits on the server.
    PgConnection admin(db.AdminUrl());
    PgTransaction locked(admin);
    admin.Exec("LOCK TABLE calrec.records IN ACCESS EXCLUSIVE MODE");
    // Step lines from a FIFO this test holds open: the run waits for them until the FIFO ends or
    // SIGTERM comes.
    const std::string steps = folder.root() + "steps";
    ASSERT_EQ(mkfifo(steps.c_str(), 0600), 0);
    const int writer = open(steps.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    Words words{"--steps", steps};
    const Words job = Job(records, db.StationUrl(), "PK-2", "st-1");
    words.insert(words.end(), job.begin(), job.end());
    const Started run = Start(words, folder.root(), "run");
    ASSERT_GT(run.program.pid, 0);
    const auto backend = static_cast<pid_t>(db.StationBackendWaitingOnALock());
    ASSERT_NE(backend, 0) << "the upload never waited on the lock";
    const bool stopped = kill(backend, SIGSTOP) == 0;
    const auto start = std::chrono::steady_clock::now();
    if (terminate) kill(run.program.pid, SIGTERM);
    close(writer);  // the steps end: a run not stopped ends as it would
    const int status = Wait(run);
    const auto took = std::chrono::steady_clock::now() - start;
    kill(backend, SIGCONT);
    if (!stopped) GTEST_SKIP() << "cannot stop the server's process here";
    EXPECT_EQ(status, terminate ? 128 + SIGTERM : 0) << ReadFile(run.err);
    // Generous for a loaded machine; the bound it must not wait out is 120 s.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_NE(ReadFile(run.err).find(" records wait on the station"), std::string::npos)
        << ReadFile(run.err);
  }
}

}  // namespace
