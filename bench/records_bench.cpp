// The records benchmark: what recording costs a calibration, and what the records tool costs
// over a year of a busy line. One line per figure, figure last.
//   kv_records_bench            all figures (the real-time job side by side takes about a minute)
//   kv_records_bench --virtual  without the real-time job
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "busy_line.h"
#include "calrec.h"
#include "control/panel.h"
#include "formats/number_formats.h"
#include "platform/real_time_clock.h"
#include "records/recording/recording_session.h"
#include "records/station/sqlite_store.h"
#include "records/backend/open_record_store.h"
#include "sim/simulated_gauge.h"
#include "stress_rig.h"

namespace kv::records {
namespace {

using bench::CpuSeconds;
using bench::Line;
using bench::Median;
using bench::WallSeconds;

// A durable commit: one entry stored the way a calibration stores it.
void CommitCost(const std::string& folder) {
  // Opens a store for writing, creates one record head, then saves the same PackCurrent entry 200
  // times under that head and times each SaveEntry on its own.
  auto store = OpenRecordStore(folder + "/commit.sqlite", OpenMode::Write);
  Record head;
  head.id = NewRecordId();
  head.started = records::Now();
  head.meta = {"PACK", "station", "op", "sim", "bench"};
  store->CreateRecord(head);
  Entry entry;
  entry.seq = 1;
  entry.kind = EntryKind::PackCurrent;
  entry.inputs = {{"txtActualCurrent", "-2000"}};
  entry.measured = {{"txtMeasuredCurrent", "-1953"}};
  // asFound has to hold a Row before the loop writes its first element through ->.
  entry.asFound = Row{};
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    // Each save gets a different first byte, 0 to 199, so the cast to uint8_t never wraps.
    entry.asFound->at(0) = static_cast<std::uint8_t>(i);
    const double t0 = WallSeconds();
    store->SaveEntry(head.id, entry);
    ms.push_back((WallSeconds() - t0) * 1000.0);
  }
  Line("records, durable commit of an entry (median of 200), ms", Median(ms), 3);
  Line("records, durable commit of an entry (slowest of 200), ms", *std::max_element(ms.begin(), ms.end()), 3);
}

// The whole job in real time, as the operator runs it, with or without a record.
double WholeJobSeconds(const std::string& recordsPath) {
  RealTimeClock clock;
  // The same RealTimeClock is passed for both clock arguments, so the job's waits pass in wall
  // time.
  stress::Rig rig(stress::Operation::StartUp, clock, clock);
  std::shared_ptr<RecordingSession> session;
  // An empty path opens no session, and the job runs without records as the baseline.
  if (!recordsPath.empty()) session = RecordingSession::Open(recordsPath, {"PACK", "station", "op", "sim", "bench"});
  // t0 is taken after the session opens, so opening the file is not counted, but wiring the
  // watcher and the wrapped link is.
  const double t0 = WallSeconds();
  if (session) rig.control().WatchRows(session->RowWatcher());
  // With a session, the gauge link handed to Prepare is the session's wrapper around the shared
  // gauge, not the gauge itself.
  rig.Prepare(session ? session->WrapLink(rig.sharedGauge()) : rig.sharedGauge());
  stress::WholeJobOptions job;
  if (session) {
    // These callbacks capture session by reference, which holds because session outlives
    // RunWholeJob.
    job.click = [&](NBCal& control, std::string_view button) { session->Click(control, button); };
    job.afterStartUp = [&](NBCal& control) { session->StartedUp(control); };
  }
  stress::RunWholeJob(rig, job);
  // Close runs before the clock stops, so closing the record counts toward the figure.
  if (session) session->Close();
  const double seconds = WallSeconds() - t0;
  // Only the first message is printed, and the time is returned either way.
  if (!rig.messages().texts().empty()) std::fprintf(stderr, "whole job: %s\n", rig.messages().texts().front().c_str());
  return seconds;
}

void RecordingOverhead(const std::string& folder) {
  const double off = WholeJobSeconds("");
  const double on = WholeJobSeconds(folder + "/job.sqlite");
  char what[160];
  std::snprintf(what, sizeof what, "records, whole job in real time with records / without (%.3f s / %.3f s)", on, off);
  // The ratio is on over off; for example, 181 s with records against 180 s without gives 1.0056.
  Line(what, on / off, 4);
}

void YearOfALine(const std::string& folder) {
  constexpr int kEntries = 1000000;
  const std::string path = folder + "/year.sqlite";
  {
    // The writing store sits in its own scope, so it is destroyed before the file is reopened.
    auto store = OpenRecordStore(path, OpenMode::Write);
    GenerateBusyLine(kEntries / 4, 4, 10000, [&](std::span<const Record> batch) { store->PutRecords(batch); });
  }
  {  // the file as it stays on the station: the write-ahead log folded in
    auto store = OpenRecordStore(path, OpenMode::Existing);
  }
  // The size is read only after both stores are gone; for example, 200,000,000 bytes over
  // 1,000,000 entries prints 200.0.
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  Line("records, database bytes per calibration entry (1,000,000 entries)", bytes / kEntries, 1);

  // Each calrec call overwrites cpu, so the report loop must read it right after each call.
  double cpu = 0;
  auto calrec = [&](std::vector<std::string> arguments) {
    // Every command gets "--records path" in front, and stdin is an empty stream.
    arguments.insert(arguments.begin(), {"--records", path});
    std::istringstream in;
    std::ostringstream out, err;
    const double t0 = WallSeconds();
    const double cpu0 = CpuSeconds();
    if (calrec::RunCalrec(arguments, in, out, err) != 0) std::fprintf(stderr, "calrec: %s", err.str().c_str());
    cpu = CpuSeconds() - cpu0;
    return WallSeconds() - t0;
  };
  std::vector<double> list;
  // The DUT serials step by 9973 from PACK-100000; for example, i = 20 gives PACK-299460. Seconds
  // are scaled to ms here.
  for (int i = 0; i < 21; ++i) list.push_back(calrec({"list", "--dut", "PACK-" + std::to_string(100000 + i * 9973)}) * 1000);
  Line("records, calrec list --dut S over 1,000,000 entries (median of 21), ms", Median(list), 2);
  for (const auto& arguments : {std::vector<std::string>{"report"}, std::vector<std::string>{"report", "--by", "station"}}) {
    std::vector<double> wall, cpus;
    for (int i = 0; i < 3; ++i) {
      wall.push_back(calrec(arguments));
      cpus.push_back(cpu);
    }
    // Two arguments mean the --by station variant.
    const std::string name = arguments.size() == 1 ? "calrec report" : "calrec report --by station";
    Line("records, " + name + " over 1,000,000 entries (median of 3), wall s", Median(wall), 3);
    Line("records, " + name + " over 1,000,000 entries (median of 3), CPU s", Median(cpus), 3);
  }
}

}  // namespace
}  // namespace kv::records

int main(int argc, char** argv) {
  return kv::bench::RunBenchmark(argc, argv, "records", [](std::string_view option) {
    // One temporary folder serves all three figures and lives until the lambda returns. --virtual
    // skips only the real-time RecordingOverhead.
    const kv::bench::TempFolder folder("kv_records_bench");
    kv::records::CommitCost(folder.path());
    kv::records::YearOfALine(folder.path());
    if (option != "--virtual") kv::records::RecordingOverhead(folder.path());
  });
}
