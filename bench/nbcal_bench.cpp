// Production-line figures of the headless driver against the simulated gauge, one line per figure, figure last:
// a whole pack as one run driven step by step against README's former four runs, the verify's cost, the
// round trip of a controller's step line, a `measure` step against the instrument's own answer time, and the
// whole pack with its actual values measured beside the typed one.
//   kv_bench_nbcal                all figures (the real-time runs take about three minutes)
//   kv_bench_nbcal --virtual      only the round trip, in virtual time
//   kv_bench_nbcal --instruments  only the instruments' figures (about a minute)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <libsigrokcxx/libsigrokcxx.hpp>

#include "bench_support.h"
#include "fake_scpi.h"
#include "stress_rig.h"

extern char** environ;

namespace kv::stress {
namespace {

using Words = std::vector<std::string>;
using bench::Line;
using bench::WallSeconds;

// The built nbcal as a test executive runs it: standard input and output on pipes.
class Nbcal {
 public:
  explicit Nbcal(const Words& arguments) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string exe = AppDir() + "/nbcal";
    // Without records: their cost has its own figures (kv_records_bench).
    std::vector<std::string> all{exe, "--appdir", AppDir(), "--no-records"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + exe);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  Nbcal(const Nbcal&) = delete;
  Nbcal& operator=(const Nbcal&) = delete;
  ~Nbcal() { Finish(); }

  // Sends one step line and waits for its answer; false when it was not "ok".
  bool Step(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    ++steps_;
    const std::string ok = "step " + std::to_string(steps_) + " ok";
    for (std::string got; ReadLine(&got);) {
      if (got == ok) return true;
      if (got.rfind("step ", 0) == 0) break;
      if (got.rfind("message ", 0) == 0 || got.rfind("measurement ", 0) == 0) output_ += got + "\n";
    }
    std::fprintf(stderr, "nbcal: no ok for step %d: %s\n", steps_, line.c_str());
    return false;
  }
  // Ends the input, reads the rest of the output and waits: the exit status.
  int Finish() {
    if (pid_ <= 0) return status_;
    // A run of steps ends at its end step: without one, nbcal takes the closed input for a
    // controller that went away.
    if (to_ != nullptr) std::fprintf(to_, "end\n");
    if (to_ != nullptr) std::fclose(to_);
    to_ = nullptr;
    for (std::string got; ReadLine(&got);) {
      if (got.rfind("message ", 0) == 0) output_ += got + "\n";
    }
    std::fclose(from_);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = 0;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }
  // The message and measurement lines seen.
  const std::string& output() const { return output_; }

 private:
  bool ReadLine(std::string* line) {
    char* buffer = nullptr;
    std::size_t size = 0;
    const ssize_t n = getline(&buffer, &size, from_);
    if (n > 0) line->assign(buffer, static_cast<std::size_t>(n) - (buffer[n - 1] == '\n' ? 1 : 0));
    std::free(buffer);
    return n > 0;
  }

  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int steps_ = 0;
  int status_ = -1;
  std::string output_;
};

double WaitsFor(std::initializer_list<Operation> operations) {
  int ms = 0;
  for (const auto& budget : Budgets()) {
    if (std::find(operations.begin(), operations.end(), budget.operation) != operations.end()) ms += budget.waitMs;
  }
  return ms / 1000.0;
}

// A run that reported anything is not a clean figure.
void Check(const std::string& what, const Nbcal& run, int status) {
  if (status != 0 || run.output().find("message ") != std::string::npos) {
    std::fprintf(stderr, "%s: exit status %d\n%s", what.c_str(), status, run.output().c_str());
  }
}

// The whole pack as one run, driven line by line, the load switched between the phases; then its verify.
struct OneRun {
  double wall = 0;        // start to the last calibration's ok
  double verifyWall = 0;  // the verify step's round trip
};
OneRun OnePackOneRun(const std::vector<std::string>& steps, const char* what) {
  OneRun result;
  const double start = WallSeconds();
  Nbcal run({"--realtime", "--dut", "bench", "--steps", "-"});
  for (const auto& step : steps) run.Step(step);
  result.wall = WallSeconds() - start;
  const double verifyStart = WallSeconds();
  run.Step("verify voltage=4000+-5 temp0=25+-0.5 temp1=25+-0.5 current=-2000+-10");
  result.verifyWall = WallSeconds() - verifyStart;
  const int status = run.Finish();
  Check(what, run, status);
  if (run.output().find(" fail") != std::string::npos) std::fprintf(stderr, "verify failed:\n%s", run.output().c_str());
  return result;
}

// The pack with the actual values typed and the load switched on the simulated bench.
const std::vector<std::string> kTypedSteps = {"bench current=0",
                                              "tab 1",
                                              "click btnCalCCCounter",
                                              "click btnBoardOffset",
                                              "bench current=-2000",
                                              "set txtActualCurrent=-2000",
                                              "click btnPackCurrent",
                                              "tab 0",
                                              "check chkVoltageCal",
                                              "set 'txtVoltage(0)=4000'",
                                              "check chkTemp(0)",
                                              "set 'txtActualTemp(0)=25'",
                                              "check chkTemp(1)",
                                              "set 'txtActualTemp(1)=25'",
                                              "click btnCalibrate"};

// The same pack with the load and the actual values from the simulated instruments.
const std::vector<std::string> kMeasuredSteps = {"load off",
                                                 "tab 1",
                                                 "click btnCalCCCounter",
                                                 "click btnBoardOffset",
                                                 "load current=-2000",
                                                 "measure current",
                                                 "click btnPackCurrent",
                                                 "tab 0",
                                                 "check chkVoltageCal",
                                                 "measure voltage",
                                                 "check chkTemp(0)",
                                                 "check chkTemp(1)",
                                                 "measure temperature",
                                                 "click btnCalibrate"};

// README's former example 2: each phase a run of its own, each with its start-up.
double OnePackFourRuns() {
  const Words phases[] = {
      {"bench", "current=0", "tab", "1", "click", "btnCalCCCounter"},
      {"bench", "current=0", "tab", "1", "click", "btnBoardOffset"},
      {"tab", "1", "set", "txtActualCurrent=-2000", "click", "btnPackCurrent"},
      {"set", "txtVoltage(0)=4000", "check", "chkVoltageCal", "check", "chkTemp(0)", "set", "txtActualTemp(0)=25",
       "check", "chkTemp(1)", "set", "txtActualTemp(1)=25", "click", "btnCalibrate"},
  };
  const double start = WallSeconds();
  for (const auto& phase : phases) {
    Words arguments{"--realtime", "--panel"};
    arguments.insert(arguments.end(), phase.begin(), phase.end());
    Nbcal run(arguments);
    Check("four runs, phase " + phase.back(), run, run.Finish());
  }
  return WallSeconds() - start;
}

// A controller's step line and its answer, on a step that does nothing, in virtual time.
void RoundTrip() {
  constexpr int kRepeats = 201;
  Nbcal run({"--steps", "-"});
  run.Step("tick");  // after the start-up
  std::vector<double> ms;
  for (int i = 0; i < kRepeats; ++i) {
    const double start = WallSeconds();
    run.Step("tick");
    ms.push_back((WallSeconds() - start) * 1000.0);
  }
  run.Finish();
  Line("production line, controller round trip of a step line in virtual time (median of 201), ms", bench::Median(ms), 3);
  Line("production line, controller round trip of a step line in virtual time (slowest of 201), ms",
       *std::max_element(ms.begin(), ms.end()), 3);
}

double CalibrationWaits() {
  return WaitsFor({Operation::StartUp, Operation::CcOffset, Operation::BoardOffset, Operation::PackCurrent,
                   Operation::VoltageTemperature});
}

void PackFigures() {
  const OneRun one = OnePackOneRun(kTypedSteps, "one run per pack");
  const double four = OnePackFourRuns();
  const double waits = CalibrationWaits();
  const double reading = WaitsFor({Operation::Reading});
  char what[240];
  std::snprintf(what, sizeof what,
                "production line, a whole pack in real time: one run driven step by step (%.3f s) / four runs (%.3f s)",
                one.wall, four);
  Line(what, one.wall / four, 4);
  std::snprintf(what, sizeof what, "production line, one run per pack (%.3f s), wall time / waits called for (%.3f s)",
                one.wall, waits);
  Line(what, one.wall / waits, 4);
  std::snprintf(what, sizeof what, "production line, verify (one reading, %.3f s), wall time / waits called for (%.3f s)",
                one.verifyWall, reading);
  Line(what, one.verifyWall / reading, 4);
}

// One reading straight through libsigrok, in this process: the scpi-dmm driver's own acquisition of
// one sample, as the project's meter takes it, without nbcal around it. Milliseconds, median of
// `repeats`, after a first acquisition.
double LibsigrokAcquisitionMs(const std::string& conn, int repeats) {
  const auto context = sigrok::Context::create();
  context->set_log_level(sigrok::LogLevel::NONE);
  std::map<const sigrok::ConfigKey*, Glib::VariantBase> options;
  options[sigrok::ConfigKey::CONN] = sigrok::ConfigKey::CONN->parse_string(conn);
  const auto devices = context->drivers()["scpi-dmm"]->scan(options);
  if (devices.empty()) throw std::runtime_error("scpi-dmm found no instrument at " + conn);
  const auto device = devices.front();
  device->open();
  std::vector<double> ms;
  for (int i = 0; i <= repeats; ++i) {
    const double start = WallSeconds();
    const auto session = context->create_session();
    session->add_device(device);
    device->config_set(sigrok::ConfigKey::LIMIT_SAMPLES, Glib::Variant<guint64>::create(1));
    session->add_datafeed_callback([](const std::shared_ptr<sigrok::Device>&, const std::shared_ptr<sigrok::Packet>&) {});
    session->start();
    session->run();
    session->remove_devices();
    if (i > 0) ms.push_back((WallSeconds() - start) * 1000.0);
  }
  device->close();
  return bench::Median(ms);
}

// A `measure voltage` step against a DMM that takes kAnswerMs to answer a reading: libsigrok's scpi-dmm
// driver on loopback to the fake. The step's round trip at the controller beside the time the
// instrument itself spent answering the commands of that step, and beside the driver's own
// acquisition of one reading in this process (the driver asks its first question on its first
// 10 ms poll, after the acquisition started).
void MeasureStepFigures() {
  constexpr int kRepeats = 21;
  constexpr double kAnswerMs = 50.0;
  test::FakeBench bench;
  test::FakeDmm dmm(bench, test::FakeDmm::Function::DcVolts);
  dmm.SetAnswerDelay(kAnswerMs / 1000.0);
  std::vector<double> step, answer, excess;
  {
    Nbcal run({"--instrument", "voltage=" + dmm.Choice(), "--steps", "-"});
    run.Step("measure voltage");  // the driver's first acquisition
    for (int i = 0; i < kRepeats; ++i) {
      const double answered = dmm.server().AnswerSeconds();
      const double start = WallSeconds();
      if (!run.Step("measure voltage")) return;
      step.push_back((WallSeconds() - start) * 1000.0);
      answer.push_back((dmm.server().AnswerSeconds() - answered) * 1000.0);
      excess.push_back(step.back() - answer.back());
    }
    Check("measure steps", run, run.Finish());
  }
  dmm.server().WaitForHangUp();
  const double driver = LibsigrokAcquisitionMs(dmm.server().Conn().substr(5), kRepeats);
  char what[300];
  std::snprintf(what, sizeof what,
                "instruments, measure voltage on scpi-dmm (a fake answering READ? in %.0f ms): step %.3f ms / the "
                "instrument's answer time %.3f ms / libsigrok's acquisition alone %.3f ms (medians of %d), step - answer, ms",
                kAnswerMs, bench::Median(step), bench::Median(answer), driver, kRepeats);
  Line(what, bench::Median(excess), 3);
  std::snprintf(what, sizeof what, "instruments, measure voltage on scpi-dmm, step - answer (slowest of %d), ms", kRepeats);
  Line(what, *std::max_element(excess.begin(), excess.end()), 3);
  std::snprintf(what, sizeof what,
                "instruments, measure voltage on scpi-dmm, step - libsigrok's acquisition alone (medians of %d), ms",
                kRepeats);
  Line(what, bench::Median(step) - driver, 3);
}

// The whole pack with simulated instruments beside the typed pack, each as wall time over the
// waits its calibrations call for.
void MeasuredPackFigures() {
  const double waits = CalibrationWaits();
  const OneRun typed = OnePackOneRun(kTypedSteps, "typed pack");
  const OneRun measured = OnePackOneRun(kMeasuredSteps, "measured pack");
  char what[240];
  std::snprintf(what, sizeof what,
                "instruments, one run per pack, wall time / waits called for (%.3f s): typed %.4f (%.3f s), measured "
                "with simulated instruments (%.3f s)",
                waits, typed.wall / waits, typed.wall, measured.wall);
  Line(what, measured.wall / waits, 4);
}

}  // namespace
}  // namespace kv::stress

int main(int argc, char** argv) {
  return kv::bench::RunBenchmark(argc, argv, "kv_bench_nbcal", [](std::string_view option) {
    if (option == "--instruments") {
      kv::stress::MeasureStepFigures();
      kv::stress::MeasuredPackFigures();
      return;
    }
    kv::stress::RoundTrip();
    if (option == "--virtual") return;
    kv::stress::PackFigures();
    kv::stress::MeasureStepFigures();
    kv::stress::MeasuredPackFigures();
  });
}
