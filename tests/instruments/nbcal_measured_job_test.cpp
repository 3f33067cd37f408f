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
#include "measured_job.h"
#include "records/model/record_store.h"
#include "records/station/reference_register.h"
#include "records/backend/open_record_store.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using kv::test::FakeBench;
using kv::test::FakeDmm;
using kv::test::FakeSupply;
using kv::test::kMeasuredJob;
using kv::test::LinesStarting;

// Status stays -1 unless a run fills it in. The two strings are the program's standard output and
// error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The file is read whole and in binary. A file that cannot be opened gives an empty string, so the
// checks that follow fail on the empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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

class MeasuredJob : public ::testing::Test {
 protected:
  // --no-records comes first so these runs keep no records. Tests that pass --records themselves
  // call NbcalAsGiven instead.
  Outcome Nbcal(const std::vector<std::string>& options, const std::string& steps) {
    std::vector<std::string> all{"--no-records"};
    all.insert(all.end(), options.begin(), options.end());
    return NbcalAsGiven(all, steps);
  }

  // The steps go to a file in the test's temporary folder. The arguments are the program,
  // --dataflash, the given options and --steps with that file, in that order.
  Outcome NbcalAsGiven(const std::vector<std::string>& options, const std::string& steps) {
    const std::string stepsFile = temp_.Write("steps", steps);
    std::vector<std::string> all{KV_NBCAL_EXE, "--dataflash"};
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), {"--steps", stepsFile});
    const kv::test::ProgramRun run = kv::test::RunProgram(all);
    return {run.status, run.out, run.err};
  }

  // This is the reference result: the four calibrations with the same values typed in. It uses
  // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
  // void.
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
  // Step 5 of kMeasuredJob is "load current=-2000", and it must succeed exactly once.
  EXPECT_TRUE(LinesStarting(measured.out, "step 5 ok").size() == 1) << measured.out;
  const auto actual = LinesStarting(measured.out, "actual ");
  ASSERT_EQ(actual.size(), 3U) << measured.out;
  // The line is cut at " time=", so only the value and the instrument's identity are compared.
  EXPECT_EQ(actual[0].substr(0, actual[0].find(" time=")),
            "actual current -2000 mA driver=\"sim\" vendor=\"kv61730cal\" model=\"simulated current\" serial=\"sim-current\"");
  // rfind with position 0 is a starts-with check. The same check is used for the other lines
  // below.
  EXPECT_EQ(actual[1].rfind("actual voltage 4000 mV driver=\"sim\"", 0), 0U) << actual[1];
  EXPECT_EQ(actual[2].rfind("actual temperature 25 C driver=\"sim\"", 0), 0U) << actual[2];
  // Row 0 must match the typed run's row byte for byte: measured -2000 mA, 4000 mV and 25 C
  // calibrate as typed values do.
  EXPECT_EQ(LinesStarting(measured.out, "dataflash row 0 "), TypedRowZero());
}

TEST_F(MeasuredJob, ScpiInstrumentsThroughLibsigrokCalibrateAsTypedValuesDo) {
  // All three fakes share one bench. No temperature instrument is given, so temperature stays on
  // the simulated one.
  FakeBench bench;
  FakeDmm volts(bench, FakeDmm::Function::DcVolts);
  FakeDmm amps(bench, FakeDmm::Function::DcAmps);
  FakeSupply supply(bench);
  const Outcome measured = Nbcal({"--instrument", "voltage=" + volts.Choice(), "--instrument", "current=" + amps.Choice(),
                                  "--instrument", "load=" + supply.Choice()},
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
  // This waits until the supply's connection closes, so the output state read next is the one
  // nbcal left.
  ASSERT_TRUE(supply.server().WaitForHangUp());
  EXPECT_FALSE(supply.OutputOn());  // the run leaves the load off
  // Every command nbcal sent to each fake was one the fake understood.
  for (auto* server : {&volts.server(), &amps.server(), &supply.server()}) {
    EXPECT_TRUE(server->Unknown().empty()) << server->Unknown().front();
  }
}

TEST_F(MeasuredJob, InstrumentFaultsFailTheStepFillNothingAndLeaveTheLoadOff) {
  FakeBench bench;
  FakeDmm acVolts(bench, FakeDmm::Function::AcVolts);
  FakeSupply supply(bench);
  supply.SetShortfall(0.9);  // never reaches its setting
  // The load asks for a 1 s timeout, and the voltage role gets a DMM in AC volts mode.
  const Outcome run = Nbcal({"--instrument", "voltage=" + acVolts.Choice(), "--instrument", "load=" + supply.Choice()},
                            "load current=-2000 timeout=1\nmeasure voltage\nload off\n");
  // Status 4 means steps failed while the run went on: all three steps still report.
  EXPECT_EQ(run.status, 4) << run.err;
  const auto steps = LinesStarting(run.out, "step ");
  ASSERT_EQ(steps.size(), 3U) << run.out;
  // With SetShortfall(0.9) the supply reads -1800 mA for a -2000 mA setting, which is outside the
  // default 10 mA tolerance.
  EXPECT_NE(steps[0].find("step 1 error the load did not reach -2000 mA within 1 s (it reads -1800 mA"),
            std::string::npos)
      << steps[0];
  EXPECT_NE(steps[1].find("step 2 error voltage instrument scpi-dmm:"), std::string::npos) << steps[1];
  EXPECT_NE(steps[1].find("not DC volts; nothing was measured"), std::string::npos) << steps[1];
  // Switching the load off still succeeds after the failed setting.
  EXPECT_EQ(steps[2], "step 3 ok");
  // Neither fault produced a value, so no actual line is printed.
  EXPECT_TRUE(LinesStarting(run.out, "actual ").empty()) << run.out;
  ASSERT_TRUE(supply.server().WaitForHangUp());
  EXPECT_FALSE(supply.OutputOn());
}

TEST_F(MeasuredJob, AnInstrumentThatDoesNotAnswerStopsTheRunBeforeTheGauge) {
  FakeBench bench;
  FakeDmm dmm(bench, FakeDmm::Function::DcVolts);
  dmm.server().SetSilent(true);
  const Outcome run = Nbcal({"--instrument", "voltage=" + dmm.Choice()}, "measure voltage\n");
  // A meter that cannot be opened ends the run with status 1 and an "nbcal:" message on standard
  // error. No dataflash line is written, since the run stops before the gauge.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nbcal: voltage instrument scpi-dmm:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no answer within 5 s"), std::string::npos) << run.err;
  EXPECT_TRUE(LinesStarting(run.out, "dataflash ").empty()) << run.out;
}

// Example 2 of docs/nbcal.md on a bench of libsigrok instruments: the controller script as the page
// prints it, with the fake DMMs and supply given as its nbcal options.
TEST_F(MeasuredJob, ReadmeExampleTwoRunsOnScpiInstruments) {
  // KV_SOURCE_DIR points at the source tree. When it is unset, the current directory is used.
  const char* source = std::getenv("KV_SOURCE_DIR");
  const std::string readme = ReadFile(std::string(source != nullptr ? source : ".") + "/docs/nbcal.md");
  // The script runs from its shebang line to the closing ``` of its code block.
  const auto start = readme.find("#!/usr/bin/env bash\n# calibrate-pack");
  ASSERT_NE(start, std::string::npos) << "docs/nbcal.md has no calibrate-pack script";
  const std::string script = temp_.Write("calibrate-pack", readme.substr(start, readme.find("```", start) - start));
  FakeBench bench;
  FakeDmm volts(bench, FakeDmm::Function::DcVolts);
  FakeDmm amps(bench, FakeDmm::Function::DcAmps);
  FakeSupply supply(bench);
  // The folder of the built nbcal goes first in PATH, so the script's nbcal calls run this build.
  const std::string folder = std::string(KV_NBCAL_EXE).substr(0, std::string(KV_NBCAL_EXE).rfind('/'));
  // The script runs in the temporary folder with XDG_DATA_HOME there. It gets the pack name, sim
  // and the three instrument options. Its standard output and error both go to one file.
  const std::string command = "cd '" + temp_.root() + "' && XDG_DATA_HOME='" + temp_.root() + "' PATH='" + folder +
                              "':\"$PATH\" bash calibrate-pack PK-0001 sim --instrument 'voltage=" + volts.Choice() +
                              "' --instrument 'current=" + amps.Choice() + "' --instrument 'load=" + supply.Choice() +
                              "' >'" + temp_.root() + "out' 2>&1";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status. A script killed by a signal counts as -1.
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << ReadFile(temp_.root() + "out");
  // The script's whole output must be exactly the pass line.
  EXPECT_EQ(ReadFile(temp_.root() + "out"), "PK-0001: pass\n");
  // The script writes a log named after the pack into its working folder.
  const std::string log = ReadFile(temp_.root() + "PK-0001.log");
  EXPECT_EQ(LinesStarting(log, "actual voltage 4000 mV driver=\"scpi-dmm\"").size(), 1U) << log;
  EXPECT_EQ(LinesStarting(log, "actual current -2000 mA driver=\"scpi-dmm\"").size(), 1U) << log;
  // No temperature instrument was given, so temperature still comes from the simulated driver.
  EXPECT_EQ(LinesStarting(log, "actual temperature 25 C driver=\"sim\"").size(), 1U) << log;
  ASSERT_TRUE(supply.server().WaitForHangUp());
  EXPECT_FALSE(supply.OutputOn());
}

// Two thermometers, each at its own sensor, as scpi-dmm DMMs in temperature mode: each sensor's box
// gets its own thermometer's reading, and the calibration ends as the typed one does.
TEST_F(MeasuredJob, AThermometerPerSensorFillsEachSensorFromItsOwn) {
  FakeBench bench;
  // Sensor 1 is set to 30 C, so the two thermometers give different readings. The FakeDmm with
  // index 1 reads this one.
  bench.temperatureC[1] = 30.0;
  FakeDmm internal(bench, FakeDmm::Function::Temperature, 0, "MY53010010");
  FakeDmm external(bench, FakeDmm::Function::Temperature, 1, "MY53010011");
  // Both runs share this set-up. The typed run fills in 25 and 30, the readings the two
  // thermometers will give.
  const char* const setUp = "bench externalTemperature=30\ntab 0\ncheck chkTemp(0)\ncheck chkTemp(1)\n";
  const Outcome typed = Nbcal({}, std::string(setUp) + "set 'txtActualTemp(0)=25'\nset 'txtActualTemp(1)=30'\nclick btnCalibrate\n");
  ASSERT_EQ(typed.status, 0) << typed.err;
  const std::string records = temp_.root() + "records.sqlite";
  const Outcome measured =
      NbcalAsGiven({"--records", records, "--instrument", "temperature0=" + internal.Choice(), "--instrument",
                    "temperature1=" + external.Choice()},
                   std::string(setUp) + "measure temperature\nclick btnCalibrate\n");
  ASSERT_EQ(measured.status, 0) << measured.err << measured.out;
  EXPECT_TRUE(LinesStarting(measured.out, "message ").empty()) << measured.out;
  const auto actual = LinesStarting(measured.out, "actual ");
  ASSERT_EQ(actual.size(), 2U) << measured.out;
  EXPECT_EQ(actual[0].rfind("actual temperature0 25 C driver=\"scpi-dmm\" vendor=\"Agilent Technologies\" "
                            "model=\"34405A\" serial=\"MY53010010\"", 0), 0U) << actual[0];
  EXPECT_EQ(actual[1].rfind("actual temperature1 30 C driver=\"scpi-dmm\" vendor=\"Agilent Technologies\" "
                            "model=\"34405A\" serial=\"MY53010011\"", 0), 0U) << actual[1];
  // Filling each sensor from its own thermometer gives the same row 0 as typing both values.
  EXPECT_EQ(LinesStarting(measured.out, "dataflash row 0 "), LinesStarting(typed.out, "dataflash row 0 "));
  const auto store = kv::records::OpenRecordStore(records, kv::records::OpenMode::Existing);
  const auto record = store->Load(store->List({}).front().id);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->entries.size(), 1U);
  std::vector<std::string> serials;
  for (const auto& input : record->entries.front().inputs) {
    // Only the temperature boxes' sources are kept here.
    if (input.name.rfind("source txtActualTemp", 0) != 0) continue;
    const auto at = input.value.find("serial=");
    // The value is cut at the first space found from index 9, just past "measured ", giving for
    // example "measured temperature0". The 19 characters from "serial=" cover serial="MY53010010".
    // A value with no serial gives "-".
    serials.push_back(input.name + " " + input.value.substr(0, input.value.find(' ', 9)) + " " +
                      (at == std::string::npos ? "-" : input.value.substr(at, 19)));
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"source txtActualTemp(0) measured temperature0 serial=\"MY53010010\"",
                                               "source txtActualTemp(1) measured temperature1 serial=\"MY53010011\""}));
  for (auto* dmm : {&internal, &external}) EXPECT_TRUE(dmm->server().Unknown().empty()) << dmm->server().Unknown().front();
}

// Each actual value an entry used, with where it came from.
std::vector<std::string> Sources(const kv::records::Record& record) {
  // Sources are gathered entry by entry, in the order of the entries' inputs. Each value is cut at
  // " time=".
  std::vector<std::string> sources;
  for (const auto& entry : record.entries) {
    for (const auto& input : entry.inputs) {
      if (input.name.rfind("source ", 0) == 0) sources.push_back(input.name + " = " + input.value.substr(0, input.value.find(" time=")));
    }
  }
  return sources;
}

TEST_F(MeasuredJob, TheRecordKeepsTheSourceOfEveryActualValue) {
  const std::string records = temp_.root() + "records.sqlite";
  const Outcome run = NbcalAsGiven({"--records", records}, std::string(kMeasuredJob) + "set 'txtVoltage(0)=4000'\nclick btnCalibrate\n");
  // The second voltage/temperature calibration takes the values read after the first: both are
  // done, and each entry names its sources.
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const auto store = kv::records::OpenRecordStore(records, kv::records::OpenMode::Existing);
  const auto list = store->List({});
  // The whole run keeps one record.
  ASSERT_EQ(list.size(), 1U);
  const auto record = store->Load(list.front().id);
  ASSERT_TRUE(record);
  // This is the part of a simulated instrument's identity shared by every role. The model's last
  // word differs by role.
  const std::string sim = " driver=\"sim\" vendor=\"kv61730cal\" model=\"simulated ";
  // The record holds three entries in order. The pack current's entry has one source, and each
  // voltage/temperature calibration has three.
  EXPECT_EQ(Sources(*record), (std::vector<std::string>{
                                  "source txtActualCurrent = measured current -2000 mA" + sim + "current\" serial=\"sim-current\"",
                                  "source txtVoltage(0) = measured voltage 4000 mV" + sim + "voltage\" serial=\"sim-voltage\"",
                                  "source txtActualTemp(0) = measured temperature 25 C" + sim + "temperature\" serial=\"sim-temperature\"",
                                  "source txtActualTemp(1) = measured temperature 25 C" + sim + "temperature\" serial=\"sim-temperature\"",
                                  // typed over the measured value: the later entry says so
                                  "source txtVoltage(0) = typed",
                                  "source txtActualTemp(0) = measured temperature 25 C" + sim + "temperature\" serial=\"sim-temperature\"",
                                  "source txtActualTemp(1) = measured temperature 25 C" + sim + "temperature\" serial=\"sim-temperature\"",
                              }));
}

TEST_F(MeasuredJob, TheRegisterRefusesAnExpiredOrUnregisteredReference) {
  const std::string records = temp_.root() + "records.sqlite";
  // sim-voltage's due date has passed and sim-temperature's has not. sim-current is not registered
  // at all.
  kv::records::AddReference(records, {"sim-voltage", "2020-01-31", 0.5, "mV"});
  kv::records::AddReference(records, {"sim-temperature", "2999-12-31", std::nullopt, ""});
  const Outcome run = NbcalAsGiven({"--records", records},
                                   "check chkVoltageCal\nmeasure voltage\nclick btnCalibrate\n"
                                   "uncheck chkVoltageCal\ncheck chkTemp(0)\nmeasure temperature\nclick btnCalibrate\n"
                                   "load current=-2000\nmeasure current\nclick btnPackCurrent\n");
  // Refused calibrations fail the run, from a file as on the command line.
  EXPECT_EQ(run.status, 4) << run.err;
  const auto steps = LinesStarting(run.out, "step ");
  // The ten steps are the ten lines. Steps 3, 7 and 10 are the calibrations.
  ASSERT_EQ(steps.size(), 10U) << run.out;
  EXPECT_EQ(steps[2], "step 3 error calibration refused: the reference kv61730cal simulated voltage sim-voltage (sim) "
                      "was due for calibration on 2020-01-31; txtVoltage(0) was measured with it");
  EXPECT_EQ(steps[6], "step 7 ok");  // the thermometer is in date
  EXPECT_EQ(steps[9], "step 10 error calibration refused: the reference kv61730cal simulated current sim-current (sim) "
                      "is not in the station's register of references; txtActualCurrent was measured with it");
  // The refused calibrations left no entry; the one in date did.
  const auto store = kv::records::OpenRecordStore(records, kv::records::OpenMode::Existing);
  const auto record = store->Load(store->List({}).front().id);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->entries.size(), 1U);
  // Only the temperature calibration left an entry. The refusals still make the record's outcome
  // Fail.
  EXPECT_EQ(record->entries.front().kind, kv::records::EntryKind::VoltageTemperature);
  EXPECT_EQ(record->outcome, kv::records::Outcome::Fail);
}

// Each sensor's value is checked against the register by its own thermometer: one past its due date
// refuses only a calibration that takes that sensor's value.
TEST_F(MeasuredJob, TheRegisterChecksEachSensorsOwnThermometer) {
  const std::string records = temp_.root() + "records.sqlite";
  kv::records::AddReference(records, {"sim-temperature", "2999-12-31", std::nullopt, ""});
  // temperature1=sim gives sensor 1 its own simulated thermometer, whose serial is
  // sim-temperature1, and its due date has passed.
  kv::records::AddReference(records, {"sim-temperature1", "2020-01-31", std::nullopt, ""});
  const Outcome run = NbcalAsGiven({"--records", records, "--instrument", "temperature1=sim"},
                                   "check chkTemp(0)\ncheck chkTemp(1)\nmeasure temperature\nclick btnCalibrate\n"
                                   "uncheck chkTemp(1)\nclick btnCalibrate\n");
  EXPECT_EQ(run.status, 4) << run.err;
  const auto steps = LinesStarting(run.out, "step ");
  ASSERT_EQ(steps.size(), 6U) << run.out;
  // Step 4 calibrates both sensors, so the overdue thermometer on sensor 1 refuses it.
  EXPECT_EQ(steps[3], "step 4 error calibration refused: the reference kv61730cal simulated temperature1 sim-temperature1 "
                      "(sim) was due for calibration on 2020-01-31; txtActualTemp(1) was measured with it");
  // With chkTemp(1) unchecked, step 6 takes only sensor 0's value and passes.
  EXPECT_EQ(steps[5], "step 6 ok");  // sensor 0's thermometer is in date
}

}  // namespace
