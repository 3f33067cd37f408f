// The benchmark: how light the control is on the bench computer and on the bus, one line per figure, figure last.
//   kv_bench             all figures (the real-time ones take about 45 s)
//   kv_bench --virtual   only the figures measured in virtual time
//   kv_bench --overhead  only the protocol overhead figures (real time, about 42 s)
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/panel.h"
#include "gauge/delays.h"
#include "platform/real_time_clock.h"
#include "platform/virtual_clock.h"
#include "adapter/trace_link.h"
#include "bench_support.h"
#include "stress_rig.h"

namespace kv::stress {
namespace {

using bench::CpuSeconds;
using bench::Line;
using bench::WallSeconds;

struct Measure {
  double wall = 0;
  double cpu = 0;
};

template <typename Fn>
Measure Time(Fn&& fn) {
  const double wall0 = WallSeconds();
  const double cpu0 = CpuSeconds();
  fn();
  return {WallSeconds() - wall0, CpuSeconds() - cpu0};
}

// The control's clock and timer, in virtual time while the bench is set up and in real time for the
// operation that is measured. Both clocks keep the timer's settings, so either can deliver its ticks.
class SwitchableClock : public Clock, public ScanTimer {
 public:
  float SecondsSinceMidnight() override { return real_ ? realClock_.SecondsSinceMidnight() : virtual_.SecondsSinceMidnight(); }
  double MonotonicSeconds() override { return real_ ? realClock_.MonotonicSeconds() : virtual_.MonotonicSeconds(); }
  void PumpEvents(double deadline) override {
    if (real_) {
      realClock_.PumpEvents(deadline);
    } else {
      virtual_.PumpEvents(deadline);
    }
  }
  void Configure(bool enabled, int intervalMs) override {
    virtual_.Configure(enabled, intervalMs);
    realClock_.Configure(enabled, intervalMs);
  }
  void SetTickHandler(std::function<void()> onTick) override {
    virtual_.SetTickHandler(onTick);
    realClock_.SetTickHandler(std::move(onTick));
  }
  void UseRealTime() { real_ = true; }

 private:
  bool real_ = false;
  VirtualClock virtual_;
  RealTimeClock realClock_;
};

void WaitEfficiency() {
  RealTimeClock clock;
  const Measure m = Time([&] { DelayMs(clock, 2000); });
  Line("wait efficiency, DelayMs(2000) in real time, CPU time / wall time", m.cpu / m.wall, 4);
}

// Start-up and each operation against the simulated gauge in real time, over the waits its steps call for.
void ProtocolOverhead() {
  for (const auto& budget : Budgets()) {
    SwitchableClock clock;
    Rig rig(budget.operation, clock, clock);
    rig.Prepare();
    clock.UseRealTime();
    const Measure m = Time([&] { rig.Run(); });
    const Outcome out = rig.Collect();
    if (!out.messages.empty()) std::fprintf(stderr, "%s: unexpected message: %s\n", std::string(budget.name).c_str(), out.messages.front().c_str());
    char what[200];
    std::snprintf(what, sizeof what, "protocol overhead, %s in real time (%.3f s), wall time / waits called for (%.3f s)",
                  std::string(budget.name).c_str(), m.wall, budget.waitMs / 1000.0);
    Line(what, m.wall / (budget.waitMs / 1000.0), 4);
    if (budget.operation == Operation::PackCurrent) {
      Line("wait efficiency, pack current calibration in real time, CPU time / wall time", m.cpu / m.wall, 4);
    }
  }
}

// The whole calibration job as the operator runs it: start-up, the four calibrations and the readings between.
void WholeJob() {
  VirtualClock clock;
  Rig rig(Operation::StartUp, clock, clock);
  rig.Prepare();
  WholeJobOptions job;
  job.readings = true;
  RunWholeJob(rig, job);
  if (!rig.messages().texts().empty() || rig.control().panel().Text(ctl::kMeasCurrent) != "-2000") {
    std::fprintf(stderr, "whole job: did not end as calibrated\n");
  }
}

void LogicCost() {
  constexpr int kRepeats = 21;
  std::vector<double> cpu;
  for (int i = 0; i < kRepeats; ++i) cpu.push_back(Time(WholeJob).cpu);
  Line("logic cost, whole calibration job in virtual time (median of 21), CPU ms", bench::Median(cpu) * 1000.0, 3);
}

void BusEconomy() {
  for (const auto& budget : Budgets()) {
    VirtualClock clock;
    Rig rig(budget.operation, clock, clock);
    std::ostringstream trace;
    rig.Prepare(std::make_shared<TraceLink>(rig.sharedGauge(), trace, [&] { return clock.Elapsed(); }));
    trace.str("");
    rig.Run();
    int transfers = 0;
    std::istringstream lines(trace.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" CheckForError") == std::string::npos) ++transfers;
    }
    char what[160];
    std::snprintf(what, sizeof what, "bus economy, %s, transfers in the trace (steps call for %d)",
                  std::string(budget.name).c_str(), budget.transfers);
    Line(what, transfers, 0);
  }
}

}  // namespace
}  // namespace kv::stress

int main(int argc, char** argv) {
  return kv::bench::RunBenchmark(argc, argv, "kv_bench", [](std::string_view option) {
    if (option == "--overhead") {
      kv::stress::ProtocolOverhead();
      return;
    }
    kv::stress::BusEconomy();
    kv::stress::LogicCost();
    if (option == "--virtual") return;
    kv::stress::WaitEfficiency();
    kv::stress::ProtocolOverhead();
  });
}
