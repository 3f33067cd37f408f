// The station file at scale. A station's start after a long history: nbcal's time to its first
// output and its peak memory, and calrec's report of one station's recent records, on station files
// holding 10^6 and 10^7 entries of other stations' records against an empty file. Packs started at
// the same instant on one host, all recording into one file, against one pack alone: on simulated
// gauges, and on the channels of a mux on the emulated bus (KV_I2C_PRELOAD names the preload
// library); with each, the latency of a commit into that file while they run.
// One line per figure, figure last.
//   kv_station_bench            all figures (making the 10^7-entry file takes a few minutes and
//                               about 9 GB under /tmp; the packs run in real time, about 3 minutes)
//   kv_station_bench --virtual  only the history figures
//   kv_station_bench --packs    only the packs started together
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "busy_line.h"
#include "formats/number_formats.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_store.h"

extern char** environ;

namespace kv::records {
namespace {

using bench::Line;
using bench::Median;
using bench::WallSeconds;

constexpr const char* kOwnStation = "station-own";
constexpr int kOwnRecords = 12;

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(path + ": " + why);
}

// The station's own dozen records of the last days, as its packs left them.
void AddOwnRecords(RecordStore& store) {
  const TimePoint now = Now();
  GenerateBusyLine(kOwnRecords, 1, kOwnRecords, [&](std::span<const Record> batch) {
    std::vector<Record> own(batch.begin(), batch.end());
    for (std::size_t i = 0; i < own.size(); ++i) {
      const TimePoint shift = now - static_cast<TimePoint>(own.size() - i) * 3600000LL - own[i].started;
      own[i].meta.station = kOwnStation;
      own[i].started += shift;
      own[i].ended += shift;
      for (Entry& e : own[i].entries) {
        e.started += shift;
        e.ended += shift;
      }
    }
    store.PutRecords(own);
  });
}

// A station file of `entries` entries of four other stations over the year before, then the
// station's own records. Beyond 10^6 entries the first million are copied with new ids, each copy
// a year further back, which SQLite does far faster than storing records one by one.
void MakeStationFile(const std::string& path, int entries) {
  constexpr int kGenerated = 1000000;
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    if (entries > 0) {
      GenerateBusyLine(std::min(entries, kGenerated) / 4, 4, 10000,
                       [&](std::span<const Record> batch) { store->PutRecords(batch); });
    }
  }
  for (int copy = 1; copy * kGenerated < entries; ++copy) {
    const std::string c = std::to_string(copy);
    const std::string year = std::to_string(365LL * 24 * 3600 * 1000) + " * " + c;
    Sql(path, "BEGIN;"
              "CREATE TEMP TABLE base AS SELECT max(rid) AS n FROM record WHERE id NOT LIKE '%~%';"
              "INSERT INTO record(rid, id, started, ended, dut, station, operator, gauge, software, device,"
              " firmware, build, version, outcome)"
              " SELECT rid + (SELECT n FROM base) * " + c + ", id || '~" + c + "', started - " + year +
                  ", ended - " + year + ", dut, station, operator, gauge, software, device, firmware, build,"
              " version, outcome FROM record WHERE rid <= (SELECT n FROM base);"
              "INSERT INTO entry SELECT rid + (SELECT n FROM base) * " + c + ", seq, kind, result, started - " +
                  year + ", ended - " + year + ", as_found, as_left, inputs, measured, messages FROM entry"
              " WHERE rid <= (SELECT n FROM base);"
              "INSERT INTO measurement SELECT rid + (SELECT n FROM base) * " + c +
                  ", seq, name, value, low, high, pass FROM measurement WHERE rid <= (SELECT n FROM base);"
              "DROP TABLE base; COMMIT;");
  }
  {
    auto store = OpenRecordStore(path, OpenMode::Write);
    AddOwnRecords(*store);
  }
  // The file as it stays on the station: the write-ahead log folded in. The page cache stays warm,
  // as on a station that runs all day.
  Sql(path, "PRAGMA wal_checkpoint(TRUNCATE)");
}

struct Run {
  double firstOutputSeconds = 0;
  double peakMiB = 0;
};

// Runs a program, timing its first byte on standard output, and reads its peak memory. GNU time
// starts it: a child of this process would carry this process's peak (the files it made) over its
// exec into its own.
Run Measure(std::vector<std::string> command, const std::string& peakFile) {
  command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const double t0 = WallSeconds();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + command[0]);
  }
  Run run;
  char buffer[4096];
  bool first = true;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    if (first) run.firstOutputSeconds = WallSeconds() - t0;
    first = false;
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command[5] + " " + command[6] + " ... ended with status " + std::to_string(status));
  }
  std::FILE* peak = std::fopen(peakFile.c_str(), "r");
  long kib = 0;
  if (peak == nullptr || std::fscanf(peak, "%ld", &kib) != 1) throw std::runtime_error("no peak memory from GNU time");
  std::fclose(peak);
  run.peakMiB = static_cast<double>(kib) / 1024.0;
  return run;
}

// Medians of interleaved runs of each file, so that the machine's drift falls on all alike.
std::vector<Run> Medians(const std::string& folder, const std::vector<std::string>& files,
                         const std::function<std::vector<std::string>(const std::string&)>& command, int runs) {
  std::vector<std::vector<double>> first(files.size()), peak(files.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      const Run run = Measure(command(files[f]), folder + "/peak");
      first[f].push_back(run.firstOutputSeconds);
      peak[f].push_back(run.peakMiB);
    }
  }
  std::vector<Run> out;
  for (std::size_t f = 0; f < files.size(); ++f) out.push_back({Median(first[f]), Median(peak[f])});
  return out;
}

void StartAfterHistory(const std::string& folder, const std::string& appDir) {
  const std::vector<int> sizes = {0, 1000000, 10000000};
  std::vector<std::string> files;
  for (const int entries : sizes) {
    files.push_back(folder + "/history-" + std::to_string(entries) + ".sqlite");
    const double t0 = WallSeconds();
    MakeStationFile(files.back(), entries);
    std::fprintf(stderr, "history: %d entries made in %.0f s\n", entries, WallSeconds() - t0);
  }
  const auto nbcal = [&](const std::string& file) {
    return std::vector<std::string>{appDir + "/nbcal", "--records", file, "--station", kOwnStation, "--dut", "B-1",
                                    "--panel"};
  };
  const std::string since = FormatTime(Now() - 30LL * 24 * 3600 * 1000).substr(0, 10);
  const auto report = [&](const std::string& file) {
    return std::vector<std::string>{appDir + "/calrec", "--records", file, "report", "--station", kOwnStation,
                                    "--since", since};
  };
  const std::vector<Run> starts = Medians(folder, files, nbcal, 11);
  const std::vector<Run> reports = Medians(folder, files, report, 11);
  for (std::size_t f = 1; f < files.size(); ++f) {
    const std::string n = sizes[f] == 1000000 ? "10^6" : "10^7";
    char what[200];
    std::snprintf(what, sizeof what,
                  "history, nbcal's first output with %s entries / an empty station file (%.1f ms / %.1f ms)",
                  n.c_str(), starts[f].firstOutputSeconds * 1000, starts[0].firstOutputSeconds * 1000);
    Line(what, starts[f].firstOutputSeconds / starts[0].firstOutputSeconds, 3);
    std::snprintf(what, sizeof what,
                  "history, nbcal's peak memory with %s entries / an empty station file (%.1f MiB / %.1f MiB)",
                  n.c_str(), starts[f].peakMiB, starts[0].peakMiB);
    Line(what, starts[f].peakMiB / starts[0].peakMiB, 3);
    std::snprintf(what, sizeof what,
                  "history, calrec report --station --since with %s entries / an empty file, wall (%.1f ms / %.1f ms)",
                  n.c_str(), reports[f].firstOutputSeconds * 1000, reports[0].firstOutputSeconds * 1000);
    Line(what, reports[f].firstOutputSeconds / reports[0].firstOutputSeconds, 3);
    std::snprintf(what, sizeof what,
                  "history, calrec report --station --since with %s entries / an empty file, peak memory "
                  "(%.1f MiB / %.1f MiB)",
                  n.c_str(), reports[f].peakMiB, reports[0].peakMiB);
    Line(what, reports[f].peakMiB / reports[0].peakMiB, 3);
  }
}

// One whole pack in real time as a line runs it: the four calibrations on the default bench.
std::vector<std::string> WholePack(const std::string& appDir, const std::string& file, int n) {
  return {appDir + "/nbcal", "--realtime", "--records", file, "--station", "station-packs", "--dut",
          "PK-" + std::to_string(n), "bench", "current=0", "tab", "1", "click", "btnCalCCCounter", "click",
          "btnBoardOffset", "bench", "current=-2000", "click", "btnPackCurrent", "tab", "0", "check", "chkVoltageCal",
          "check", "chkTemp(0)", "check", "chkTemp(1)", "set", "txtActualTemp(0)=25", "set", "txtActualTemp(1)=25",
          "click", "btnCalibrate"};
}

// The command of pack `n` among packs started together.
using PackCommand = std::function<std::vector<std::string>(int n)>;

// Starts `count` packs at the same instant, all recording into one station file, with `environment`
// added to this process's own; each one's wall time from the common start to its exit.
std::vector<double> PacksAtOnce(const PackCommand& pack, const std::vector<std::string>& environment, int count) {
  std::vector<std::string> variables(environment);
  for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<pid_t> pids;
  std::vector<std::vector<std::string>> commands;
  for (int n = 0; n < count; ++n) commands.push_back(pack(n));
  const double t0 = WallSeconds();
  for (auto& command : commands) {
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start " + command[0]);
    }
    pids.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::vector<double> wall(pids.size());
  for (std::size_t left = pids.size(); left > 0; --left) {
    int status = 0;
    const pid_t pid = wait(&status);
    const double ended = WallSeconds();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("a pack ended with status " + std::to_string(status));
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] == pid) wall[i] = ended - t0;
    }
  }
  return wall;
}

// A writer beside the packs in their station file: one open record whose entries it saves one at
// a time, 20 a second, as nbcal saves each calibration's entry before its row write; each save's
// wall time in ms, from the start until Stop().
class CommitProbe {
 public:
  explicit CommitProbe(const std::string& file) : thread_([this, file] { Run(file); }) {}
  ~CommitProbe() {
    if (thread_.joinable()) Stop();
  }
  CommitProbe(const CommitProbe&) = delete;
  CommitProbe& operator=(const CommitProbe&) = delete;

  std::vector<double> Stop() {
    stop_ = true;
    thread_.join();
    if (!error_.empty()) throw std::runtime_error("the commit probe: " + error_);
    if (latencies_.empty()) throw std::runtime_error("the commit probe made no commit");
    return latencies_;
  }

 private:
  void Run(const std::string& file) {
    try {
      auto store = OpenRecordStore(file, OpenMode::Write);
      Record head;
      GenerateBusyLine(1, 1, 1, [&](std::span<const Record> batch) { head = batch.front(); });
      Entry entry = head.entries.front();
      static std::atomic<int> probes{0};
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++probes + getpid() * 1000);
      head.id = id;
      head.meta.station = "station-probe";
      head.started = Now();
      head.ended = 0;
      head.entries.clear();
      head.measurements.clear();
      head.outcome = Outcome::Interrupted;
      store->CreateRecord(head);
      for (int seq = 1; !stop_; ++seq) {
        entry.seq = seq;
        entry.started = entry.ended = Now();
        const double t0 = WallSeconds();
        store->SaveEntry(head.id, entry);
        latencies_.push_back((WallSeconds() - t0) * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      store->CloseRecord(head.id, Outcome::Pass, Now());
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<double> latencies_;
  std::string error_;
  std::thread thread_;  // last: it starts once the rest is there
};

// Packs started together on one host, each against the same pack run alone, and the station
// file's commit latency meanwhile; `label` begins each figure's line.
void PacksFigures(const std::string& label, const std::string& file, const PackCommand& pack,
                  const std::vector<std::string>& environment) {
  std::vector<double> alone;
  for (int i = 0; i < 3; ++i) alone.push_back(PacksAtOnce(pack, environment, 1).front());
  const double floor = Median(alone);
  {
    CommitProbe idle(file);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<double> latencies = idle.Stop();
    Line(label + ", the station file's commit latency with no pack running, median ms", Median(latencies), 2);
  }
  for (const int count : {1, 4, 8, 16}) {
    CommitProbe probe(file);
    const std::vector<double> walls = PacksAtOnce(pack, environment, count);
    const std::vector<double> latencies = probe.Stop();
    std::vector<double> ratios;
    for (const double w : walls) ratios.push_back(w / floor);
    char what[240];
    std::snprintf(what, sizeof what, "%s, %d started together / one alone (%.3f s), each pack's wall time, median",
                  label.c_str(), count, floor);
    Line(what, Median(ratios), 4);
    std::snprintf(what, sizeof what, "%s, %d started together / one alone (%.3f s), each pack's wall time, slowest",
                  label.c_str(), count, floor);
    Line(what, *std::max_element(ratios.begin(), ratios.end()), 4);
    std::snprintf(what, sizeof what, "%s, the station file's commit latency while %d run (%zu commits), median ms",
                  label.c_str(), count, latencies.size());
    Line(what, Median(latencies), 2);
    std::snprintf(what, sizeof what, "%s, the station file's commit latency while %d run, slowest ms", label.c_str(),
                  count);
    Line(what, *std::max_element(latencies.begin(), latencies.end()), 2);
  }
}

// Packs started together on one host: whole packs on simulated gauges in real time, and the
// zero-load calibrations through nbcal's i2c-dev adapter on the channels of a mux on the emulated
// bus (a pca9548 on an MCP2221, one gauge per channel, time real as on a bench).
void PacksOnOneHost(const std::string& folder, const std::string& appDir) {
  const std::string file = folder + "/packs.sqlite";
  PacksFigures("packs at once", file, [&](int n) { return WholePack(appDir, file, n); }, {});
  const char* preload = std::getenv("KV_I2C_PRELOAD");
  if (preload == nullptr) {
    std::fprintf(stderr, "station: KV_I2C_PRELOAD names no emulated bus: the packs on mux channels are not measured\n");
    return;
  }
  const std::string muxFile = folder + "/mux-packs.sqlite";
  const auto onChannel = [&](int n) {
    return std::vector<std::string>{appDir + "/nbcal", "--records", muxFile, "--station", "station-mux", "--dut",
                                    "MX-" + std::to_string(n), "--gauge", "i2c:/dev/i2c-" + std::to_string(94 + n),
                                    "tab", "1", "click", "btnCalCCCounter", "click", "btnBoardOffset"};
  };
  PacksFigures("packs at once on emulated mux channels", muxFile, onChannel,
               {std::string("LD_PRELOAD=") + preload, "KV_I2C_BUS=/dev/i2c-93", "KV_I2C_PROFILE=mcp2221",
                "KV_I2C_MUX_CHANNELS=16", "KV_I2C_BENCH=current=0", "KV_I2C_DATAFLASH=" + folder + "/mux-gauge"});
}

}  // namespace
}  // namespace kv::records

int main(int argc, char** argv) {
  return kv::bench::RunBenchmark(argc, argv, "station", [](std::string_view option) {
    const char* appDir = std::getenv("KV_APP_DIR");
    if (appDir == nullptr) throw std::runtime_error("KV_APP_DIR names no application directory");
    const kv::bench::TempFolder folder("kv_station_bench");
    if (option != "--packs") kv::records::StartAfterHistory(folder.path(), appDir);
    if (option != "--virtual") kv::records::PacksOnOneHost(folder.path(), appDir);
  });
}
