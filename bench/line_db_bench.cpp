// The line database benchmark: upload throughput from one station, calrec report over a year of
// a busy line on the server, and a calibration with uploads running beside it. It starts a
// private PostgreSQL cluster (scripts/pg-cluster) and stops it at the end; without the server
// binaries it says so and measures nothing. One line per figure, figure last.
//   kv_line_db_bench            all figures (the real-time job side by side takes about a minute)
//   kv_line_db_bench --virtual  without the real-time job
//   kv_line_db_bench --upload   only the upload queue and upload-against-COPY figures
//   kv_line_db_bench --upload-copy  only the upload-against-COPY figures
//   kv_line_db_bench --report   only calrec report over a year of the line
//   kv_line_db_bench --plant    only calrec report over a plant (10^7 entries) and over a window
//                               of 10^6 of them against a database of only those (not in the
//                               default run: building the plant takes long)
//   KV_BENCH_DIVIDE=10 ...      those at a tenth of their sizes, for a quick look
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "busy_line.h"
#include "calrec.h"
#include "control/panel.h"
#include "formats/number_formats.h"
#include "platform/real_time_clock.h"
#include "records/line/pg_connection.h"
#include "records/line/pg_copy_rows.h"
#include "records/line/pg_schema.h"
#include "records/line/pg_store.h"
#include "records/model/constants.h"
#include "records/recording/recording_session.h"
#include "records/station/sqlite_store.h"
#include "records/line/uploader.h"
#include "sim/simulated_gauge.h"
#include "stress_rig.h"

namespace kv::records {
namespace {

using bench::Line;
using bench::Median;
using bench::WallSeconds;

// The benchmark's folder and its private server, both gone at the end.
class Server {
 public:
  Server() : folder_("kv_line_db_bench"), state_(folder_.path() + "/cluster.state") {
    started_ = Script("start");
    std::ifstream in(state_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("url=", 0) == 0) admin_ = line.substr(4);
      if (line.rfind("skip=", 0) == 0) skip_ = line.substr(5);
      if (line.rfind("dir=", 0) == 0) dir_ = line.substr(4);
    }
    if (!started_ && skip_.empty()) skip_ = "the private PostgreSQL cluster did not start";
  }
  ~Server() { Script("stop"); }
  bool running() const { return skip_.empty() && !admin_.empty(); }

  // CPU seconds the server's processes have used so far (the postmaster and its children,
  // running or ended).
  double CpuSeconds() const {
    std::ifstream pidFile(dir_ + "/data/postmaster.pid");
    long postmaster = 0;
    pidFile >> postmaster;
    double ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      // pid (comm) state ppid ... utime(14) stime(15): fields after the closing parenthesis.
      std::istringstream rest(text.substr(text.rfind(')') + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      const long pid = std::atol(entry.path().filename().c_str());
      if (pid != postmaster && ppid != postmaster) continue;
      std::string skip;
      for (int i = 0; i < 9; ++i) rest >> skip;
      double utime = 0, stime = 0, cutime = 0, cstime = 0;
      rest >> utime >> stime >> cutime >> cstime;
      ticks += utime + stime;
      // A backend that has ended counts in the postmaster's children once reaped.
      if (pid == postmaster) ticks += cutime + cstime;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  const std::string& skipReason() const { return skip_; }
  const std::string& folder() const { return folder_.path(); }

  // A new database with the records schema; its superuser URL.
  std::string Database(const std::string& name) {
    PgConnection(admin_).Exec("CREATE DATABASE " + name);
    std::string url = admin_.substr(0, admin_.rfind('/') + 1) + name;
    PgConnection db(url);
    InitPgSchema(db);
    return url;
  }

 private:
  bool Script(const std::string& command) const {
    const std::string line = "'" KV_PG_CLUSTER_SCRIPT "' " + command + " '" + state_ + "'";
    return std::system(line.c_str()) == 0;
  }

  bench::TempFolder folder_;  // removed after the server has stopped
  std::string state_;
  std::string admin_;
  std::string skip_;
  std::string dir_;
  bool started_ = false;
};

// Wall time and CPU time (this process and the server together) of one run of `fn`: on a
// machine shared with other work the CPU time is what the run itself costs.
struct Cost {
  double wall = 0;
  double cpu = 0;
  double serverCpu = 0;
};
template <typename Fn>
Cost Measure(const Server& server, Fn&& fn) {
  const double wall0 = WallSeconds();
  const double client0 = bench::CpuSeconds();
  const double server0 = server.CpuSeconds();
  fn();
  const double serverCpu = server.CpuSeconds() - server0;
  return {WallSeconds() - wall0, bench::CpuSeconds() - client0 + serverCpu, serverCpu};
}

// One station's backlog uploaded in batches of kUploadBatch, one transaction each.
void UploadThroughput(Server& server) {
  constexpr int kRecords = 20000;
  const std::string url = server.Database("upload_bench");
  const std::string file = server.folder() + "/station.sqlite";
  {
    auto station = OpenSqliteStore(file, OpenMode::Write);
    GenerateBusyLine(kRecords, 1, 5000, [&](std::span<const Record> batch) { station->PutRecords(batch); });
  }
  const auto queue = OpenUploadQueue(file);
  UploadResult result;
  const Cost cost = Measure(server, [&] { result = Upload(*queue, url); });
  if (!result.error.empty() || result.sent != kRecords) {
    std::fprintf(stderr, "upload: %d sent: %s\n", result.sent, result.error.c_str());
  }
  const std::string what = "line database, upload from one station (20,000 records of 4 entries, batches of " +
                           std::to_string(kUploadBatch) + "), records/s";
  Line(what + " of wall time", kRecords / cost.wall, 0);
  Line(what + " of CPU time (station and server)", kRecords / cost.cpu, 0);
}

// Sizes divided by this (KV_BENCH_DIVIDE, default 1): a quick look at a figure at a modest size.
int Divisor() {
  const char* divide = std::getenv("KV_BENCH_DIVIDE");
  const int value = divide != nullptr ? std::atoi(divide) : 1;
  return value > 0 ? value : 1;
}

// A station file with `records` records, all marked as taken by the line.
std::unique_ptr<UploadQueue> UploadedHistory(const std::string& file, int records) {
  {
    auto station = OpenSqliteStore(file, OpenMode::Write);
    GenerateBusyLine(records, 1, 5000, [&](std::span<const Record> batch) { station->PutRecords(batch); });
  }
  auto queue = OpenUploadQueue(file);
  for (std::vector<Record> batch; !(batch = queue->Pending(5000)).empty();) {
    std::vector<std::string> ids;
    for (const Record& r : batch) ids.push_back(r.id);
    queue->MarkUploaded(ids, Now());
  }
  return queue;
}

// What a front end's run with upload on adds at its end: the station's queue opened and its one
// new record sent, after `history` records uploaded before it. Medians of 15, in ms of wall time
// and of CPU time (station and server).
Cost OneRecordAfter(Server& server, int history) {
  const std::string url = server.Database("one_after_" + std::to_string(history));
  const std::string file = server.folder() + "/history-" + std::to_string(history) + ".sqlite";
  UploadedHistory(file, history).reset();
  // The history's pages reach the disk before the clock runs, so that writing them back does
  // not fall into the figure of the larger history.
  ::sync();
  std::vector<Record> fresh;
  GenerateBusyLine(15, 1, 15, [&](std::span<const Record> batch) { fresh.assign(batch.begin(), batch.end()); });
  std::vector<double> wall, cpu;
  for (Record& record : fresh) {
    record.id = NewRecordId();
    OpenSqliteStore(file, OpenMode::Write)->PutRecord(record);
    UploadResult result;
    const Cost cost = Measure(server, [&] {
      const auto queue = OpenUploadQueue(file);
      result = Upload(*queue, url);
    });
    wall.push_back(cost.wall * 1000);
    cpu.push_back(cost.cpu * 1000);
    if (result.sent != 1) std::fprintf(stderr, "one record: %d sent: %s\n", result.sent, result.error.c_str());
  }
  return {Median(wall), Median(cpu), 0};
}

// The client's CPU seconds for uploading a backlog of `records`, the `run`th time.
double BacklogClientCpu(Server& server, int records, int run) {
  const std::string name = std::to_string(records) + "_" + std::to_string(run);
  const std::string url = server.Database("backlog_" + name);
  const std::string file = server.folder() + "/backlog-" + name + ".sqlite";
  {
    auto station = OpenSqliteStore(file, OpenMode::Write);
    GenerateBusyLine(records, 1, 5000, [&](std::span<const Record> batch) { station->PutRecords(batch); });
  }
  const auto queue = OpenUploadQueue(file);
  UploadResult result;
  const double cpu0 = bench::CpuSeconds();
  result = Upload(*queue, url);
  const double cpu = bench::CpuSeconds() - cpu0;
  if (result.sent != records) std::fprintf(stderr, "backlog: %d sent: %s\n", result.sent, result.error.c_str());
  return cpu;
}

// The upload queue's cost as the history and the backlog grow.
void UploadQueueGrowth(Server& server) {
  const int d = Divisor();
  const int small = 1000 / d, large = 100000 / d;
  const Cost one = OneRecordAfter(server, small);
  const Cost many = OneRecordAfter(server, large);
  char what[200];
  std::snprintf(what, sizeof what,
                "line database, one new record's upload after %d / %d records of history, wall time (%.1f ms / "
                "%.1f ms, median of 15)",
                large, small, many.wall, one.wall);
  Line(what, many.wall / one.wall, 3);
  std::snprintf(what, sizeof what,
                "line database, one new record's upload after %d / %d records of history, CPU time of station and "
                "server (%.1f ms / %.1f ms, median of 15)",
                large, small, many.cpu, one.cpu);
  Line(what, many.cpu / one.cpu, 3);
  // Side by side, three of each: one run's CPU time is at the mercy of the shared machine.
  const int backlog = 10000 / d;
  std::vector<double> smalls, larges;
  for (int run = 0; run < 3; ++run) {
    smalls.push_back(BacklogClientCpu(server, backlog, run));
    larges.push_back(BacklogClientCpu(server, 4 * backlog, run));
  }
  const double small4 = Median(smalls), large4 = Median(larges);
  std::snprintf(what, sizeof what,
                "line database, client CPU for a backlog of %d / %d records (%.3f s / %.3f s, median of 3; 4 when "
                "linear)",
                4 * backlog, backlog, large4, small4);
  Line(what, large4 / small4, 3);
}

// The upload against COPY of the same batches into the same tables (triggers on), each into a
// database of its own: records per second of wall time and of CPU time (station and server).
void UploadAgainstCopy(Server& server) {
  const int records = 20000 / Divisor();
  std::vector<Record> all;
  all.reserve(static_cast<std::size_t>(records));
  GenerateBusyLine(records, 1, 5000, [&](std::span<const Record> batch) { all.insert(all.end(), batch.begin(), batch.end()); });
  std::vector<CopyRows> batches;
  for (std::size_t at = 0; at < all.size(); at += kUploadBatch) {
    const std::size_t n = std::min<std::size_t>(kUploadBatch, all.size() - at);
    batches.push_back(ToCopyRows(std::span<const Record>(all).subspan(at, n)));
  }
  // Five runs: the server's own pace on a shared machine varies by a tenth from run to run.
  constexpr int kRuns = 5;
  std::vector<double> uploadWall, uploadCpu, copyWall, copyCpu;
  for (int run = 0; run < kRuns; ++run) {
    const auto copyRun = [&] {
      const std::string copyUrl = server.Database("copy_" + std::to_string(run));
      const Cost copy = Measure(server, [&] {
        PgConnection db(copyUrl);
        for (const CopyRows& batch : batches) {
          PgTransaction transaction(db);
          for (const UploadTable& table : UploadTables()) {
            db.CopyIn("COPY calrec." + std::string(table.name) + " (" + ColumnNames(table) + ") FROM STDIN",
                      batch.*table.rows);
          }
          transaction.Commit();
        }
      });
      copyWall.push_back(records / copy.wall);
      copyCpu.push_back(records / copy.cpu);
    };
    const auto uploadRun = [&] {
      const std::string url = server.Database("upload_" + std::to_string(run));
      const std::string file = server.folder() + "/copy-station-" + std::to_string(run) + ".sqlite";
      OpenSqliteStore(file, OpenMode::Write)->PutRecords(all);
      const auto queue = OpenUploadQueue(file);
      UploadResult result;
      const Cost upload = Measure(server, [&] { result = Upload(*queue, url); });
      if (result.sent != records) std::fprintf(stderr, "upload: %d sent: %s\n", result.sent, result.error.c_str());
      uploadWall.push_back(records / upload.wall);
      uploadCpu.push_back(records / upload.cpu);
    };
    // Each goes first in turn: what the server still does after one (writing its WAL, an
    // autovacuum) falls into the other's time as often one way as the other.
    if (run % 2 == 0) {
      copyRun();
      uploadRun();
    } else {
      uploadRun();
      copyRun();
    }
  }
  char what[240];
  std::snprintf(what, sizeof what,
                "line database, upload / COPY of the same %d records in batches of %d, wall time (%.0f / %.0f "
                "records/s, median of %d)",
                records, kUploadBatch, Median(uploadWall), Median(copyWall), kRuns);
  Line(what, Median(uploadWall) / Median(copyWall), 3);
  // The spread: each run's pair, and what the upload adds to a record's CPU time, which the
  // triggers both sides pay do not dilute.
  std::vector<double> pairs;
  for (std::size_t run = 0; run < uploadCpu.size(); ++run) pairs.push_back(uploadCpu[run] / copyCpu[run]);
  const double addedUs = (1 / Median(uploadCpu) - 1 / Median(copyCpu)) * 1e6;
  std::snprintf(what, sizeof what,
                "line database, upload / COPY of the same %d records, CPU time of station and server (%.0f / %.0f "
                "records/s, median of %d; runs %.3f to %.3f; %+.0f us a record)",
                records, Median(uploadCpu), Median(copyCpu), kRuns, *std::ranges::min_element(pairs),
                *std::ranges::max_element(pairs), addedUs);
  Line(what, Median(uploadCpu) / Median(copyCpu), 3);
}

// 1000000 as "1,000,000".
std::string Thousands(int n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A database holding a busy line's `entries` entries (four to a record, 16 stations).
std::string BusyLineDatabase(Server& server, const std::string& name, int entries) {
  const std::string url = server.Database(name);
  PgRecordStore line(url);
  GenerateBusyLine(entries / 4, 16, 5000, [&](std::span<const Record> batch) { line.PutNewRecords(batch); });
  PgConnection(url).Exec("VACUUM ANALYZE");
  return url;
}

// What the server alone takes to work out n, mean, sd, min and max of each constant: one
// statement over the same entries, each constant read out of its row where the parameter table
// puts it (the offsets as integers, the gains as F4 numbers).
const char* const kConstantsAggregate = R"SQL(
SELECT c.name, count(*), avg(v), stddev_samp(v), min(v), max(v)
  FROM calrec.entries e
  JOIN unnest($1::text[], $2::text[], $3::text[], $4::int[]) AS c(kind, name, type, pos) ON c.kind = e.kind
  CROSS JOIN LATERAL (SELECT CASE c.type
      WHEN 'U1' THEN get_byte(e.as_left, c.pos)::float8
      WHEN 'I1' THEN (get_byte(e.as_left, c.pos) - 256 * (get_byte(e.as_left, c.pos) >> 7))::float8
      WHEN 'U2' THEN (get_byte(e.as_left, c.pos) * 256 + get_byte(e.as_left, c.pos + 1))::float8
      WHEN 'I2' THEN (get_byte(e.as_left, c.pos) * 256 + get_byte(e.as_left, c.pos + 1)
                      - 65536 * (get_byte(e.as_left, c.pos) >> 7))::float8
      ELSE ((get_byte(e.as_left, c.pos + 1) | 128) * 65536 + get_byte(e.as_left, c.pos + 2) * 256
            + get_byte(e.as_left, c.pos + 3))::float8 * power(2::float8, get_byte(e.as_left, c.pos) - 152)
      END AS v) d
 WHERE e.result = 'done' AND e.as_left IS NOT NULL
 GROUP BY c.name
)SQL";

// Which constants each kind of entry adjusts and where they lie in its as-left row, as the
// aggregate query's four array parameters: kinds, constant names, type codes, byte positions.
PgParams ConstantLayoutParams() {
  std::vector<std::optional<std::string>> kinds, names, types, positions;
  for (const EntryKind kind : {EntryKind::CcOffset, EntryKind::BoardOffset, EntryKind::PackCurrent,
                               EntryKind::VoltageTemperature, EntryKind::Restore}) {
    for (const std::size_t index : AdjustedConstants(kind)) {
      const ConstantCoding coding = ConstantCodingOf(index);
      kinds.emplace_back(std::string(Name(kind)));
      names.emplace_back(ConstantNames()[index]);
      types.emplace_back(coding.type);
      positions.emplace_back(std::to_string(coding.position));
    }
  }
  return {ArrayLiteral(kinds), ArrayLiteral(names), ArrayLiteral(types), ArrayLiteral(positions)};
}

// calrec's peak resident memory, in MiB, for one run of it with `arguments` (output dropped),
// as GNU time reads it: a child spawned from this large process would carry this process's peak
// into its own, so calrec starts from time's small one. 0 when calrec was not built beside this
// benchmark or the run failed.
double CalrecPeakMiB(const std::vector<std::string>& arguments, const std::string& folder) {
#ifdef KV_CALREC_EXE
  const std::string peakFile = folder + "/calrec-peak.txt";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", peakFile, KV_CALREC_EXE};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed = posix_spawn(&child, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return 0;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  std::ifstream in(peakFile);
  double kib = 0;
  in >> kib;
  return kib / 1024.0;
#else
  (void)arguments;
  (void)folder;
  return 0;
#endif
}

void ReportOverAYear(Server& server) {
  const int kEntries = 1000000 / Divisor();
  const std::string size = Thousands(kEntries) + " entries";
  const std::string url = BusyLineDatabase(server, "year", kEntries);
  auto calrec = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--records", url});
    std::istringstream in;
    std::ostringstream out, err;
    const Cost cost = Measure(server, [&] {
      if (calrec::RunCalrec(arguments, in, out, err) != 0) std::fprintf(stderr, "%s", err.str().c_str());
    });
    return cost;
  };
  const auto medians = [&](const std::string& what, std::vector<std::string> arguments, int runs, double scale,
                           const char* unit, int decimals) {
    std::vector<double> wall, cpu, serverCpu;
    for (int i = 0; i < runs; ++i) {
      std::vector<std::string> args = arguments;
      if (!args.empty() && args.back() == "DUT") args.back() = "PACK-" + std::to_string(100000 + i * 9973);
      const Cost cost = calrec(args);
      wall.push_back(cost.wall * scale);
      cpu.push_back(cost.cpu * scale);
      serverCpu.push_back(cost.serverCpu * scale);
    }
    const std::string runsText = " (median of " + std::to_string(runs) + "), ";
    Line(what + runsText + unit + " of wall time", Median(wall), decimals);
    Line(what + runsText + unit + " of CPU time (calrec and server)", Median(cpu), decimals);
    Line(what + runsText + unit + " of CPU time of the server alone", Median(serverCpu), decimals);
  };
  medians("line database, calrec report --records postgresql://... over " + size, {"report"}, 3, 1, "s", 3);
  medians("line database, calrec report --by station over " + size, {"report", "--by", "station"}, 3, 1, "s", 3);
  medians("line database, calrec report --by day over " + size, {"report", "--by", "day"}, 3, 1, "s", 3);
  medians("line database, calrec list --dut S over " + size, {"list", "--dut", "DUT"}, 21, 1000, "ms", 2);

  // Side by side, alternating: the report, and the server's own aggregate query with its connection.
  std::vector<double> report, aggregate;
  const PgParams params = ConstantLayoutParams();
  for (int i = 0; i < 5; ++i) {
    report.push_back(calrec({"report"}).wall);
    aggregate.push_back(Measure(server, [&] { PgConnection(url).Exec(kConstantsAggregate, params); }).wall);
  }
  Line("line database, the server's own aggregate query (n, mean, sd, min, max per constant) over " + size +
           " (median of 5), s of wall time",
       Median(aggregate), 3);
  char pair[64];
  std::snprintf(pair, sizeof pair, " (%.3f s / %.3f s, median of 5)", Median(report), Median(aggregate));
  Line("line database, calrec report / the server's own aggregate query over " + size + ", wall time" + pair,
       Median(report) / Median(aggregate), 2);

  // The client's peak memory, at a tenth of the entries and at all of them.
  const std::string tenth = BusyLineDatabase(server, "year_tenth", kEntries / 10);
  std::vector<double> small, large;
  for (int i = 0; i < 3; ++i) {
    small.push_back(CalrecPeakMiB({"--records", tenth, "report"}, server.folder()));
    large.push_back(CalrecPeakMiB({"--records", url, "report"}, server.folder()));
  }
  if (Median(large) == 0) {
    std::printf("line database, calrec report's peak memory: not measured: calrec or /usr/bin/time missing\n");
    return;
  }
  Line("line database, calrec report peak resident memory over " + Thousands(kEntries / 10) +
           " entries (median of 3), MiB",
       Median(small), 1);
  Line("line database, calrec report peak resident memory over " + size + " (median of 3), MiB", Median(large), 1);
  Line("line database, calrec report peak memory over " + size + " / over a tenth of them", Median(large) / Median(small),
       3);
}

// calrec report over a plant's database: over all of it, and over its last tenth (from a day on)
// against the same report on a database holding only those records. The report's text is to be
// the same from both; the windowed one as fast as on the small database, whatever the plant's size.
void ReportOverAPlant(Server& server) {
  const int kEntries = 10000000 / Divisor();
  const std::string size = Thousands(kEntries) + " entries";
  const std::string plant = BusyLineDatabase(server, "plant", kEntries);
  const PgResult from = PgConnection(plant).Exec(
      "SELECT (started AT TIME ZONE 'UTC')::date::text, (started AT TIME ZONE 'UTC')::date FROM calrec.records"
      " ORDER BY started OFFSET $1 LIMIT 1",
      {std::to_string(kEntries / 4 * 9 / 10)});
  const std::string day(from.text(0, 0));
  const std::string window = server.Database("plant_window");
  {
    PgRecordStore line(window);
    std::vector<Record> kept;
    GenerateBusyLine(kEntries / 4, 16, 5000, [&](std::span<const Record> batch) {
      kept.clear();
      for (const Record& r : batch) {
        if (FormatTime(r.started).substr(0, 10) >= day) kept.push_back(r);
      }
      if (!kept.empty()) line.PutNewRecords(kept);
    });
    PgConnection(window).Exec("VACUUM ANALYZE");
  }
  const PgResult windowEntries = PgConnection(window).Exec("SELECT count(*) FROM calrec.entries");
  const std::string windowSize = Thousands(std::stoi(std::string(windowEntries.text(0, 0)))) + " entries";

  std::string plantText, windowText;
  const auto report = [&](const std::string& url, std::vector<std::string> arguments, std::string& text) {
    arguments.insert(arguments.begin(), {"--records", url, "report"});
    std::istringstream in;
    std::ostringstream out, err;
    const Cost cost = Measure(server, [&] {
      if (calrec::RunCalrec(arguments, in, out, err) != 0) std::fprintf(stderr, "%s", err.str().c_str());
    });
    text = out.str();
    return cost.wall;
  };
  std::vector<double> all, windowed, alone;
  for (int i = 0; i < 3; ++i) {
    all.push_back(report(plant, {}, plantText));
    windowed.push_back(report(plant, {"--since", day}, plantText));
    alone.push_back(report(window, {"--since", day}, windowText));
  }
  // The figures' tables (the run rules' name records, whose ids each generation draws anew).
  const auto figures = [](const std::string& text) { return text.substr(0, text.find("\n\n")); };
  if (figures(plantText) != figures(windowText)) std::printf("line database, plant report: the windowed texts differ\n");
  Line("line database, calrec report over a plant of " + size + " (median of 3), s of wall time (bound 2 s)",
       Median(all), 3);
  char pair[96];
  std::snprintf(pair, sizeof pair, " (%.3f s / %.3f s, median of 3; bound 1.2)", Median(windowed), Median(alone));
  Line("line database, calrec report --since " + day + " (" + windowSize + ") over a plant of " + size +
           " / over a database of only those, wall time" + pair,
       Median(windowed) / Median(alone), 3);
}

// The whole job in real time with records on, while `uploader` (when given) uploads beside it.
double WholeJobSeconds(const std::string& recordsPath, BackgroundUploader* uploader) {
  RealTimeClock clock;
  stress::Rig rig(stress::Operation::StartUp, clock, clock);
  auto session = RecordingSession::Open(recordsPath, {"PACK", "station", "op", "sim", "bench"});
  const double t0 = WallSeconds();
  if (uploader != nullptr) uploader->Notify();
  rig.Prepare(session->WrapLink(rig.sharedGauge()));
  stress::WholeJobOptions job;
  job.click = [&](NBCal& control, std::string_view button) { session->Click(control, button); };
  job.afterStartUp = [&](NBCal& control) { session->StartedUp(control); };
  stress::RunWholeJob(rig, job);
  session->Close();
  if (uploader != nullptr) uploader->Notify();
  return WallSeconds() - t0;
}

// Side by side: the job with records only, and with a backlog of records uploading meanwhile.
void UploadBesideACalibration(Server& server) {
  const std::string url = server.Database("beside");
  const std::string off = server.folder() + "/job-off.sqlite";
  const std::string on = server.folder() + "/job-on.sqlite";
  {
    auto station = OpenSqliteStore(on, OpenMode::Write);
    GenerateBusyLine(20000, 1, 5000, [&](std::span<const Record> batch) { station->PutRecords(batch); });
  }
  const double without = WholeJobSeconds(off, nullptr);
  const auto uploader = StartBackgroundUpload(on, url, {});
  const double with = WholeJobSeconds(on, uploader.get());
  uploader->Drain(120000);
  char what[200];
  std::snprintf(what, sizeof what,
                "line database, whole job in real time with upload on (20,000 waiting) / off (%.3f s / %.3f s)", with,
                without);
  Line(what, with / without, 4);
}

}  // namespace
}  // namespace kv::records

int main(int argc, char** argv) {
  return kv::bench::RunBenchmark(argc, argv, "line database", [](std::string_view option) {
    kv::records::Server server;
    if (!server.running()) {
      std::printf("line database: not measured: %s\n", server.skipReason().c_str());
      return;
    }
    if (option == "--report") {
      kv::records::ReportOverAYear(server);
      return;
    }
    if (option == "--plant") {
      kv::records::ReportOverAPlant(server);
      return;
    }
    if (option == "--upload-copy") {
      kv::records::UploadAgainstCopy(server);
      return;
    }
    if (option == "--upload") {
      kv::records::UploadQueueGrowth(server);
      kv::records::UploadAgainstCopy(server);
      return;
    }
    kv::records::UploadThroughput(server);
    kv::records::UploadQueueGrowth(server);
    kv::records::UploadAgainstCopy(server);
    kv::records::ReportOverAYear(server);
    if (option != "--virtual") kv::records::UploadBesideACalibration(server);
  });
}
