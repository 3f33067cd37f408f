// The calibration job interrupted at every transfer, in-process through the driver: by a signal the simulated
// gauge raises there, or by output that cannot be written from there on. The running operation must finish,
// no further step start, the gauge be out of calibration mode and raw output with row 0 exactly as a
// fault-free run leaves it after that operation, and the exit status say why the run ended.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "driver.h"
#include "sim/simulated_gauge.h"
#include "support/app_dir.h"
#include "support/temp_dir.h"

namespace kv::nbcal {
namespace {

using Words = std::vector<std::string>;

// The application directory the tests run against: $KV_APP_DIR, else build/app.
using test::AppDir;

// Start-up, a reading and the four calibrations, one operation per entry, as an operator runs them.
const std::vector<Words>& JobOperations() {
  static const std::vector<Words> operations = {
      {"call", "ReadandDisplayAllDeviceDataonDisplay"},
      {"bench", "current=0", "tab", "1", "click", "btnCalCCCounter"},
      {"click", "btnBoardOffset"},
      {"bench", "current=-2000", "click", "btnPackCurrent"},
      {"tab", "0", "check", "chkVoltageCal", "check", "chkTemp(0)", "check", "chkTemp(1)", "set",
       "txtActualTemp(0)=25", "set", "txtActualTemp(1)=25", "click", "btnCalibrate"},
  };
  return operations;
}

// The steps of start-up and the first `operations` operations.
Words JobSteps(std::size_t operations) {
  Words words;
  for (std::size_t i = 0; i < operations; ++i) words.insert(words.end(), JobOperations()[i].begin(), JobOperations()[i].end());
  return words;
}

struct GaugeState {
  bool calibrationMode = true;
  bool rawOutput = true;
  DataFlashRowBytes row0{};
  std::uint64_t transfers = 0;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  GaugeState gauge;
};

// Takes `lines` - 1 whole lines, then fails every write, as a full disk or a closed pipe does.
class FailingOutput : public std::streambuf {
 public:
  explicit FailingOutput(std::size_t failingLine) : failingLine_(failingLine) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (lines_ + 1 >= failingLine_) return traits_type::eof();
    if (traits_type::to_char_type(c) == '\n') ++lines_;
    return c;
  }

 private:
  std::size_t failingLine_;
  std::size_t lines_ = 0;
};

class Interruption : public ::testing::Test {
 protected:
  Outcome Run(const std::string& faults, const Words& steps, std::streambuf* output = nullptr) {
    Words arguments{"--no-records", "--appdir", AppDir(), "--gauge", "sim:" + Scenario(faults)};
    if (output != nullptr) arguments.insert(arguments.end(), {"--trace", "-"});
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    std::ostringstream captured;
    std::ostream failing(output);
    std::ostringstream err;
    Outcome outcome;
    outcome.status = RunDriver(arguments, output != nullptr ? failing : static_cast<std::ostream&>(captured), err,
                               [&](const SimulatedGauge& g) {
                                 outcome.gauge = {g.InCalibrationMode(), g.InRawOutput(), g.DataFlashRow(0),
                                                  g.transfers()};
                               });
    outcome.out = captured.str();
    outcome.err = err.str();
    return outcome;
  }

  std::string Scenario(const std::string& faults) {
    return temp_.Write("job.ini", faults.empty() ? "" : "[faults]\n" + faults + "\n");
  }

  // Fault-free runs of start-up and each prefix of the job: what each leaves, and its output lines with --trace -.
  struct Clean {
    std::vector<GaugeState> after;  // after start-up and each operation
    std::vector<std::size_t> lines;
  };
  Clean CleanRuns() {
    Clean clean;
    for (std::size_t k = 0; k <= JobOperations().size(); ++k) {
      const Outcome run = Run("", JobSteps(k));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out.find("message "), std::string::npos) << run.out;
      EXPECT_FALSE(run.gauge.calibrationMode);
      clean.after.push_back(run.gauge);
      if (k > 0) {
        EXPECT_GT(run.gauge.transfers, clean.after[k - 1].transfers);
      }
      std::ostringstream counted;
      const Words traced = [&] {
        Words w{"--no-records", "--appdir", AppDir(), "--trace", "-"};
        const Words steps = JobSteps(k);
        w.insert(w.end(), steps.begin(), steps.end());
        return w;
      }();
      std::ostringstream err;
      EXPECT_EQ(RunDriver(traced, counted, err), 0);
      std::size_t lines = 0;
      for (const char c : counted.str()) lines += c == '\n' ? 1 : 0;
      clean.lines.push_back(lines);
    }
    return clean;
  }

  // The operation (0: start-up) in which something that happens at position n falls, by each prefix's count.
  template <typename Count>
  static std::size_t OperationAt(std::uint64_t n, const Clean& clean, Count count) {
    std::size_t k = 0;
    while (k + 1 < clean.after.size() && count(k) < n) ++k;
    return k;
  }

  kv::test::TempDir temp_{"nbcal_interruption_"};
};

std::string Describe(const GaugeState& g) {
  std::ostringstream s;
  s << "calibration mode " << g.calibrationMode << ", raw output " << g.rawOutput << ", transfers " << g.transfers;
  return s.str();
}

TEST_F(Interruption, EverySignalAtEveryTransferLetsTheOperationFinish) {
  const Clean clean = CleanRuns();
  const std::uint64_t total = clean.after.back().transfers;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const char* names[] = {"SIGINT", "SIGTERM", "SIGHUP"};
  int violations = 0;
  for (std::uint64_t n = 1; n <= total && violations < 10; ++n) {
    const std::size_t which = n % 3;
    const Outcome run = Run("signal = " + std::string(names[which]) + "@" + std::to_string(n), JobSteps(JobOperations().size()));
    const std::size_t k = OperationAt(n, clean, [&](std::size_t i) { return clean.after[i].transfers; });
    const GaugeState& expected = clean.after[k];
    SCOPED_TRACE(::testing::Message() << names[which] << " at transfer " << n << " (operation " << k << ")");
    const bool ok = run.status == 128 + signals[which] && !run.gauge.calibrationMode && !run.gauge.rawOutput &&
                    run.gauge.row0 == expected.row0 && run.gauge.transfers == expected.transfers &&
                    run.err == "nbcal: stopped by " + std::string(names[which]) + "\n";
    if (!ok) {
      ++violations;
      ADD_FAILURE() << "status " << run.status << ", " << Describe(run.gauge) << " (expected " << Describe(expected)
                    << ", row 0 " << (run.gauge.row0 == expected.row0 ? "as expected" : "differs") << ")\n"
                    << run.err;
    }
  }
  std::printf("interruption matrix: %llu signals, one at each transfer, %d violations\n",
              static_cast<unsigned long long>(total), violations);
}

TEST_F(Interruption, OutputLostAtEveryLineEndsTheRunAfterTheOperation) {
  const Clean clean = CleanRuns();
  const std::size_t totalLines = clean.lines.back();
  int violations = 0;
  for (std::size_t line = 1; line <= totalLines && violations < 10; ++line) {
    FailingOutput output(line);
    const Outcome run = Run("", JobSteps(JobOperations().size()), &output);
    const std::size_t k = OperationAt(line, clean, [&](std::size_t i) { return clean.lines[i]; });
    const GaugeState& expected = clean.after[k];
    SCOPED_TRACE(::testing::Message() << "output lost from line " << line << " (operation " << k << ")");
    const bool ok = run.status == 1 && !run.gauge.calibrationMode && !run.gauge.rawOutput &&
                    run.gauge.row0 == expected.row0 && run.gauge.transfers == expected.transfers &&
                    run.err == "nbcal: cannot write to standard output: write error; the run stopped\n";
    if (!ok) {
      ++violations;
      ADD_FAILURE() << "status " << run.status << ", " << Describe(run.gauge) << " (expected " << Describe(expected)
                    << ")\n"
                    << run.err;
    }
  }
  std::printf("lost output matrix: %zu lines, output lost from each, %d violations\n", totalLines, violations);
}

}  // namespace
}  // namespace kv::nbcal
