// Whole calibration jobs through nbcal whose actual values come from the bench's instruments: the
// simulated ones, and libsigrok's drivers talking to fake SCPI instruments on the loopback interface.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_scpi.h"
#include "support/temp_dir.h"

namespace {

using kv::test::FakeBench;
using kv::test::FakeDmm;
using kv::test::FakeSupply;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The four calibrations with the actual values typed and the load switched on the simulated bench.
const char* const kTypedJob = R"(bench current=0
tab 1
click btnCalCCCounter
click btnBoardOffset
bench current=-2000
set txtActualCurrent=-2000
click btnPackCurrent
tab 0
check chkVoltageCal
set 'txtVoltage(0)=4000'
check chkTemp(0)
set 'txtActualTemp(0)=25'
check chkTemp(1)
set 'txtActualTemp(1)=25'
click btnCalibrate
)";

// The same job with the load and the actual values from the bench's instruments.
const char* const kMeasuredJob = R"(load off
tab 1
click btnCalCCCounter
click btnBoardOffset
load current=-2000
measure current
click btnPackCurrent
tab 0
check chkVoltageCal
measure voltage
check chkTemp(0)
check chkTemp(1)
measure temperature
click btnCalibrate
)";

class MeasuredJob : public ::testing::Test {
 protected:
  Outcome Nbcal(const std::vector<std::string>& options, const std::string& steps) {
    const std::string stepsFile = temp_.Write("steps", steps);
    std::string command = std::string(KV_NBCAL_EXE) + " --no-records --dataflash";
    for (const auto& o : options) command += " '" + o + "'";
    const std::string out = temp_.root() + "out";
    const std::string err = temp_.root() + "err";
    command += " --steps '" + stepsFile + "' >'" + out + "' 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  }

  std::vector<std::string> TypedRowZero() {
    const Outcome typed = Nbcal({}, kTypedJob);
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_TRUE(LinesStarting(typed.out, "message ").empty()) << typed.out;
    return LinesStarting(typed.out, "dataflash row 0 ");
  }

  kv::test::TempDir temp_;
};

TEST_F(MeasuredJob, SimulatedInstrumentsCalibrateAsTypedValuesDo) {
  const Outcome measured = Nbcal({}, kMeasuredJob);
  ASSERT_EQ(measured.status, 0) << measured.err;
  EXPECT_TRUE(LinesStarting(measured.out, "message ").empty()) << measured.out;
  EXPECT_TRUE(LinesStarting(measured.out, "step 5 ok").size() == 1) << measured.out;
  const auto actual = LinesStarting(measured.out, "actual ");
  ASSERT_EQ(actual.size(), 3U) << measured.out;
  EXPECT_EQ(actual[0].substr(0, actual[0].find(" time=")),
            "actual current -2000 mA driver=\"sim\" vendor=\"kv61730cal\" model=\"simulated current\" serial=\"\"");
  EXPECT_EQ(actual[1].rfind("actual voltage 4000 mV driver=\"sim\"", 0), 0U) << actual[1];
  EXPECT_EQ(actual[2].rfind("actual temperature 25 C driver=\"sim\"", 0), 0U) << actual[2];
  EXPECT_EQ(LinesStarting(measured.out, "dataflash row 0 "), TypedRowZero());
}

TEST_F(MeasuredJob, ScpiInstrumentsThroughLibsigrokCalibrateAsTypedValuesDo) {
  FakeBench bench;
  FakeDmm volts(bench, FakeDmm::Function::DcVolts);
  FakeDmm amps(bench, FakeDmm::Function::DcAmps);
  FakeSupply supply(bench);
  const Outcome measured = Nbcal({"--instrument", "voltage=" + volts.Spec(), "--instrument", "current=" + amps.Spec(),
                                  "--instrument", "load=" + supply.Spec()},
                                 kMeasuredJob);
  ASSERT_EQ(measured.status, 0) << measured.err << measured.out;
  EXPECT_TRUE(LinesStarting(measured.out, "message ").empty()) << measured.out;
  EXPECT_EQ(LinesStarting(measured.out, "actual current -2000 mA driver=\"scpi-dmm\" vendor=\"Agilent Technologies\" "
                                        "model=\"34405A\" serial=\"MY53010001\"")
                .size(),
            1U)
      << measured.out;
  EXPECT_EQ(LinesStarting(measured.out, "actual voltage 4000 mV driver=\"scpi-dmm\"").size(), 1U) << measured.out;
  EXPECT_EQ(LinesStarting(measured.out, "dataflash row 0 "), TypedRowZero());
  EXPECT_FALSE(supply.OutputOn());  // the run leaves the load off
  for (auto* server : {&volts.server(), &amps.server(), &supply.server()}) {
    EXPECT_TRUE(server->Unknown().empty()) << server->Unknown().front();
  }
}

TEST_F(MeasuredJob, InstrumentFaultsFailTheStepFillNothingAndLeaveTheLoadOff) {
  FakeBench bench;
  FakeDmm acVolts(bench, FakeDmm::Function::AcVolts);
  FakeSupply supply(bench);
  supply.SetShortfall(0.9);  // never reaches its setting
  const Outcome run = Nbcal({"--instrument", "voltage=" + acVolts.Spec(), "--instrument", "load=" + supply.Spec()},
                            "load current=-2000 timeout=1\nmeasure voltage\nload off\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto steps = LinesStarting(run.out, "step ");
  ASSERT_EQ(steps.size(), 3U) << run.out;
  EXPECT_NE(steps[0].find("step 1 error the load did not reach -2000 mA within 1 s (it reads -1800 mA"),
            std::string::npos)
      << steps[0];
  EXPECT_NE(steps[1].find("step 2 error voltage instrument scpi-dmm:"), std::string::npos) << steps[1];
  EXPECT_NE(steps[1].find("not DC volts; nothing was measured"), std::string::npos) << steps[1];
  EXPECT_EQ(steps[2], "step 3 ok");
  EXPECT_TRUE(LinesStarting(run.out, "actual ").empty()) << run.out;
  EXPECT_FALSE(supply.OutputOn());
}

TEST_F(MeasuredJob, AnInstrumentThatDoesNotAnswerStopsTheRunBeforeTheGauge) {
  FakeBench bench;
  FakeDmm dmm(bench, FakeDmm::Function::DcVolts);
  dmm.server().SetSilent(true);
  const Outcome run = Nbcal({"--instrument", "voltage=" + dmm.Spec()}, "measure voltage\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nbcal: voltage instrument scpi-dmm:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no instrument answered"), std::string::npos) << run.err;
  EXPECT_TRUE(LinesStarting(run.out, "dataflash ").empty()) << run.out;
}

}  // namespace
