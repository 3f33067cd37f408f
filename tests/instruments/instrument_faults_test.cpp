// Bench instruments that hang up or answer an empty line, at each point of each exchange, in whole
// nbcal runs on the simulated gauge: the step fails naming the instrument, the box is emptied,
// nothing is calibrated, the load ends off (or the operator is told it may not be), and the record
// and the exit status say the run did not pass. Then the fault matrix: every exchange of a measured
// job failed or cut in turn, with the gauge matrix's invariants.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_scpi.h"
#include "measured_job.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_store.h"
#include "records/station/reference_register.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using kv::test::FakeBench;
using kv::test::FakeDmm;
using kv::test::FakeSupply;
using kv::test::HangUp;
using kv::test::LinesStarting;
using Words = std::vector<std::string>;

struct Outcome {
  int status = -1;  // -1: a signal ended it
  std::string out;
  std::string err;
};

std::string RecordOutcome(const std::string& out) {
  const auto lines = LinesStarting(out, "record ");
  return lines.empty() ? std::string("(none)") : lines.back().substr(lines.back().rfind(' ') + 1);
}

const char* PointName(HangUp how) {
  switch (how) {
    case HangUp::BeforeAnswer: return "hangs up before its answer";
    case HangUp::MidNumber: return "hangs up mid-number";
    case HangUp::WithoutLineEnd: return "hangs up without the line end";
    case HangUp::EmptyLine: return "answers an empty line";
  }
  return "?";
}

constexpr HangUp kEveryPoint[] = {HangUp::BeforeAnswer, HangUp::MidNumber, HangUp::WithoutLineEnd, HangUp::EmptyLine};

class InstrumentFaults : public ::testing::Test {
 protected:
  // nbcal as a process of its own (a death by signal shows), with the records in the test's folder.
  Outcome Nbcal(const Words& options, const std::string& steps) {
    Words all{KV_NBCAL_EXE, "--records", temp_.root() + "records.sqlite", "--dataflash", "--panel"};
    all.insert(all.end(), options.begin(), options.end());
    all.insert(all.end(), {"--steps", temp_.Write("steps", steps)});
    const kv::test::ProgramRun run = kv::test::RunProgram(all);
    return {run.status, run.out, run.err};
  }

  // Row 0 of the simulated gauge as a run that calibrates nothing leaves it.
  static std::string RowZeroUntouched() {
    const kv::test::ProgramRun run = kv::test::RunProgram({KV_NBCAL_EXE, "--no-records", "--dataflash"});
    const auto rows = LinesStarting(run.out, "dataflash row 0 ");
    return rows.empty() ? "(no row 0: " + run.err + ")" : rows.front();
  }

  kv::test::TempDir temp_{"instrument_faults_"};
};

// Each meter role, given the fault in its answer to READ?, after a typed value stood in its box.
TEST_F(InstrumentFaults, AMeterThatHangsUpOrAnswersEmptyFillsNothingAndCalibratesNothing) {
  const std::string untouched = RowZeroUntouched();
  FakeBench bench;
  bench.cellVoltageMv = 4077.0;  // a reply cut to "+4.0" would be 4000 mV
  bench.currentMa = -2000.0;
  bench.temperatureC[0] = bench.temperatureC[1] = 5.0;  // an empty reply would be 0 C
  const std::string temperatureJob =
      "tab 0\ncheck chkTemp(0)\ncheck chkTemp(1)\nset 'txtActualTemp(0)=5'\nset 'txtActualTemp(1)=5'\n"
      "measure temperature\nclick btnCalibrate\n";
  const struct {
    const char* role;
    FakeDmm::Function function;
    int sensor;
    std::string steps;  // after `load current=-2000`
    std::vector<const char*> boxes;  // emptied
  } roles[] = {
      {"voltage", FakeDmm::Function::DcVolts, 0,
       "tab 0\ncheck chkVoltageCal\nset 'txtVoltage(0)=4077'\nmeasure voltage\nclick btnCalibrate\n", {"txtVoltage(0)"}},
      {"temperature", FakeDmm::Function::Temperature, 0, temperatureJob, {"txtActualTemp(0)", "txtActualTemp(1)"}},
      {"temperature0", FakeDmm::Function::Temperature, 0, temperatureJob, {"txtActualTemp(0)", "txtActualTemp(1)"}},
      {"temperature1", FakeDmm::Function::Temperature, 1, temperatureJob, {"txtActualTemp(0)", "txtActualTemp(1)"}},
      {"current", FakeDmm::Function::DcAmps, 0, "tab 1\nset txtActualCurrent=-2000\nmeasure current\nclick btnPackCurrent\n",
       {"txtActualCurrent"}},
  };
  for (const auto& r : roles) {
    for (const HangUp how : kEveryPoint) {
      const std::string name = std::string(r.role) + " meter " + PointName(how);
      FakeDmm meter(bench, r.function, r.sensor);
      FakeSupply supply(bench);
      meter.server().HangUpAt("READ?", how);
      const Outcome run = Nbcal({"--instrument", std::string(r.role) + "=" + meter.Choice(), "--instrument",
                                 "load=" + supply.Choice()},
                                "load current=-2000\n" + r.steps);
      EXPECT_NE(run.status, -1) << name << ": a signal ended nbcal";
      EXPECT_EQ(run.status, 4) << name << "\n" << run.err << run.out;
      EXPECT_NE(run.err.find("nbcal: a step ended in error (step "), std::string::npos) << name << ": " << run.err;
      const auto failed = LinesStarting(run.out, "step ");
      bool named = false;
      for (const std::string& line : failed) {
        named = named || (line.find(" error " + std::string(r.role) + " instrument scpi-dmm:") != std::string::npos &&
                          line.find("34405A") != std::string::npos);
      }
      EXPECT_TRUE(named) << name << ": no failed step names the meter\n" << run.out;
      EXPECT_TRUE(LinesStarting(run.out, "actual " + std::string(r.role)).empty()) << name << "\n" << run.out;
      for (const char* box : r.boxes) {
        const auto panel = LinesStarting(run.out, "panel " + std::string(box) + " ");
        ASSERT_EQ(panel.size(), 1U) << name;
        EXPECT_NE(panel.front().find(" text=\"\""), std::string::npos) << name << ": " << panel.front();
      }
      EXPECT_EQ(LinesStarting(run.out, "dataflash row 0 "), std::vector<std::string>{untouched}) << name << ": something was calibrated";
      EXPECT_EQ(RecordOutcome(run.out), "fail") << name;
      ASSERT_TRUE(supply.server().WaitForHangUp()) << name;
      EXPECT_FALSE(supply.OutputOn()) << name << ": the load was left on";
    }
  }
}

// The load, given the fault in each of its exchanges of a `load` step: the step fails naming it,
// and the load ends off, or the operator is told it may still be on and nbcal exits 1.
TEST_F(InstrumentFaults, ALoadThatHangsUpOrAnswersEmptyFailsItsStepAndIsOffOrSaidToBeOn) {
  FakeBench bench;
  struct Case {
    std::string command;
    HangUp how;
  };
  std::vector<Case> cases;
  for (const HangUp how : kEveryPoint) {
    cases.push_back({":MEAS:CURR?", how});
    cases.push_back({":OUTP?", how});
  }
  cases.push_back({":SOUR:CURR ", HangUp::BeforeAnswer});
  cases.push_back({":OUTP ON", HangUp::BeforeAnswer});
  for (const Case& c : cases) {
    const std::string name = std::string("load ") + PointName(c.how) + " to " + c.command;
    FakeSupply supply(bench);
    supply.server().HangUpAt(c.command, c.how);
    const Outcome run = Nbcal({"--instrument", "load=" + supply.Choice()}, "load current=-2000\n");
    EXPECT_NE(run.status, -1) << name << ": a signal ended nbcal";
    const auto steps = LinesStarting(run.out, "step 1 ");
    ASSERT_EQ(steps.size(), 1U) << name << "\n" << run.out;
    if (c.command == ":MEAS:CURR?" && c.how == HangUp::EmptyLine) {
      // The driver makes 0 A of the empty line; settling asks again and settles on the true current.
      EXPECT_EQ(steps.front(), "step 1 ok") << name;
      EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
      continue;
    }
    EXPECT_EQ(steps.front().rfind("step 1 error load instrument scpi-pps:", 0), 0U) << name << ": " << steps.front();
    ASSERT_TRUE(supply.server().WaitForHangUp()) << name;
    const bool told = !LinesStarting(run.out, "message kv61730cal|critical|The load may still be on: ").empty();
    if (supply.OutputOn()) {
      EXPECT_TRUE(told) << name << ": the load is on without a word\n" << run.out;
    }
    EXPECT_EQ(run.status, told ? 1 : 4) << name << "\n" << run.err;
    EXPECT_EQ(RecordOutcome(run.out), told ? "error" : "fail") << name;
  }
}

// A load that drops its connection before it takes `:OUTP OFF` stays on: nbcal says so in a
// critical message naming it, the record is `error`, and nbcal exits 1 (not by SIGPIPE).
TEST_F(InstrumentFaults, ALoadThatCannotBeSwitchedOffIsSaidToBeOn) {
  FakeBench bench;
  FakeSupply supply(bench);
  supply.server().HangUpAt(":OUTP OFF", HangUp::BeforeAnswer);
  const Outcome run = Nbcal({"--instrument", "load=" + supply.Choice()}, "load current=-2000\nload off\n");
  EXPECT_EQ(run.status, 1) << run.err << run.out;
  EXPECT_NE(run.err.find("nbcal: the load may still be on (see the message lines)\n"), std::string::npos) << run.err;
  const auto told = LinesStarting(run.out, "message kv61730cal|critical|The load may still be on: it could not be "
                                           "switched off (load instrument scpi-pps:");
  ASSERT_EQ(told.size(), 1U) << run.out;
  EXPECT_NE(told.front().find("(scpi-pps Rigol DP711 DP7A000001)"), std::string::npos) << told.front();
  EXPECT_EQ(LinesStarting(run.out, "step 2 error load instrument scpi-pps:").size(), 1U) << run.out;
  EXPECT_EQ(RecordOutcome(run.out), "error");
  ASSERT_TRUE(supply.server().WaitForHangUp());
  EXPECT_TRUE(supply.OutputOn());  // as a real load that hung up stays on
}

// A meter's value as the instrument gave it: +3.99870000E+00 V is 3998.7 mV in the actual line,
// the box and the record, not the float's 3998.699903488159.
TEST_F(InstrumentFaults, AReadingKeepsTheDigitsTheDriverReports) {
  FakeBench bench;
  bench.cellVoltageMv = 3998.7;
  FakeDmm volts(bench, FakeDmm::Function::DcVolts);
  const Outcome run = Nbcal({"--instrument", "voltage=" + volts.Choice()},
                            "tab 0\ncheck chkVoltageCal\nmeasure voltage\nclick btnCalibrate\n");
  const auto actual = LinesStarting(run.out, "actual voltage ");
  ASSERT_EQ(actual.size(), 1U) << run.out;
  EXPECT_EQ(actual.front().rfind("actual voltage 3998.7 mV driver=\"scpi-dmm\"", 0), 0U) << actual.front();
  const auto store = kv::records::OpenRecordStore(temp_.root() + "records.sqlite", kv::records::OpenMode::Existing);
  const auto record = store->Load(store->List({}).front().id);
  ASSERT_TRUE(record);
  ASSERT_FALSE(record->entries.empty());
  bool found = false;
  for (const auto& input : record->entries.front().inputs) {
    if (input.name != "source txtVoltage(0)") continue;
    found = true;
    EXPECT_EQ(input.value.rfind("measured voltage 3998.7 mV ", 0), 0U) << input.value;
  }
  EXPECT_TRUE(found);
}

// One outcome rule for every way steps arrive: a calibration the register refuses, or a step line
// that is an error, leaves no record `pass` and no exit status 0, from a file and from standard
// input as on the command line (where the run stops and the record is `interrupted`).
TEST_F(InstrumentFaults, ARefusedCalibrationOrAStepLineInErrorNeverPasses) {
  const std::string records = temp_.root() + "records.sqlite";
  kv::records::AddReference(records, {"sim-voltage", "2020-01-31", 0.5, "mV"});
  const std::string refused = "tab 0\ncheck chkVoltageCal\nmeasure voltage\nclick btnCalibrate\n";
  const std::string mistyped = "tab 1\nclick btnCalCCCountr\nclick btnBoardOffset\n";
  const std::string stepsFile = temp_.Write("job", refused);
  const std::string mistypedFile = temp_.Write("mistyped", mistyped);
  const struct {
    const char* name;
    std::string command;  // a shell command line; NBCAL is the program with the records
    int status;
    const char* outcome;
  } cases[] = {
      {"refused, from a file", "NBCAL --steps " + stepsFile, 4, "fail"},
      {"refused, from standard input", "(cat " + stepsFile + "; echo end) | NBCAL --steps -", 4, "fail"},
      {"refused, on the command line", "NBCAL tab 0 check chkVoltageCal measure voltage click btnCalibrate", 1,
       "interrupted"},
      {"mistyped, from a file", "NBCAL --steps " + mistypedFile, 4, "fail"},
      {"mistyped, from standard input", "(cat " + mistypedFile + "; echo end) | NBCAL --steps -", 4, "fail"},
  };
  for (const auto& c : cases) {
    std::string command = c.command;
    command.replace(command.find("NBCAL"), 5, std::string(KV_NBCAL_EXE) + " --records '" + records + "'");
    const kv::test::ProgramRun run = kv::test::RunProgram({"/bin/sh", "-c", command});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err << run.out;
    EXPECT_EQ(RecordOutcome(run.out), c.outcome) << c.name << "\n" << run.out;
  }
}

// The fault matrix's instrument rows: the measured job of docs/instruments.md with a DMM per
// meter role and a supply as the load, each request of each instrument failed in turn (the
// instrument hangs up before its answer to one exchange), and each reply that carries a value
// (a reading, the load's read-back and output state) cut mid-number and answered with an empty
// line. The three DMMs open alike: the first one's opening stands for all. No run may calibrate
// from a wrong value (every measured value a calibration took is the bench's), pass falsely (a
// `pass` has the clean run's row 0), leave the load on without saying so, die by a signal, or exit
// 0 unless its record passed.
class FaultMatrixInstruments : public ::testing::Test {
 protected:
  // Values whose replies cut to four characters read differently: +4.0, -1.9, +2.5.
  struct Bench {
    Bench() {
      bench.cellVoltageMv = 4077.0;
      supply.SetShortfall(0.9965);  // -1993 mA: within the load step's 10 mA
    }
    FakeBench bench;
    FakeDmm volts{bench, FakeDmm::Function::DcVolts, 0, "MY53010001"};
    FakeDmm amps{bench, FakeDmm::Function::DcAmps, 0, "MY53010002"};
    FakeDmm thermometer{bench, FakeDmm::Function::Temperature, 0, "MY53010003"};
    FakeSupply supply{bench};
    std::map<std::string, kv::test::FakeScpiServer*> Servers() {
      return {{"voltage", &volts.server()}, {"current", &amps.server()}, {"temperature", &thermometer.server()},
              {"load", &supply.server()}};
    }
  };

  struct Result {
    int status = -1;
    std::string out;
  };

  // nbcal as a process of its own: a death by signal shows, and what libsigrok leaves open ends
  // with it (its scpi-dmm driver keeps a meter's connection open after closing the device).
  Result Run(Bench& b, const std::string& records, const std::string& steps) {
    const kv::test::ProgramRun run = kv::test::RunProgram(
        {KV_NBCAL_EXE, "--records", records, "--dut", "M", "--dataflash", "--instrument", "voltage=" + b.volts.Choice(),
         "--instrument", "current=" + b.amps.Choice(), "--instrument", "temperature=" + b.thermometer.Choice(),
         "--instrument", "load=" + b.supply.Choice(), "--steps", steps});
    return {run.status, run.out + run.err};
  }

  // Every exchange each instrument had in a clean run of `steps`, in order.
  std::map<std::string, std::vector<std::string>> Exchanges(const std::string& steps, std::string* row0) {
    Bench b;
    const Result clean = Run(b, temp_.root() + "clean.sqlite", steps);
    EXPECT_EQ(clean.status, 0) << clean.out;
    if (row0 != nullptr) *row0 = LinesStarting(clean.out, "dataflash row 0 ").front();
    std::map<std::string, std::vector<std::string>> exchanges;
    for (auto& [role, server] : b.Servers()) {
      EXPECT_TRUE(server->WaitForHangUp()) << role;
      exchanges[role] = server->Received();
    }
    return exchanges;
  }

  kv::test::TempDir temp_{"instrument_fault_matrix_"};
  std::string job_ = temp_.Write("job", kv::test::kMeasuredJob);
};

TEST_F(FaultMatrixInstruments, EveryRequestFailedOrCutNeverCalibratesWronglyNorPassesFalsely) {
  std::string cleanRow;
  const auto exchanges = Exchanges(job_, &cleanRow);
  const auto opening = Exchanges(temp_.Write("nothing", ""), nullptr);
  // What a calibration may take: the bench's values (the pack current is 0 once the load is off).
  const std::vector<std::string> truth = {"voltage 4077 mV ", "current -1993 mA ", "current 0 mA ", "temperature 25 C "};
  const std::string records = temp_.root() + "records.sqlite";
  int runs = 0;
  std::vector<std::string> violations;
  for (const auto& [role, commands] : exchanges) {
    std::map<std::string, int> seen;
    for (std::size_t n = 0; n < commands.size(); ++n) {
      const std::string& command = commands[n];
      const int skip = seen[command]++;
      if (role != "voltage" && role != "load" && n < opening.at(role).size()) continue;
      std::vector<HangUp> points{HangUp::BeforeAnswer};
      if (command == "READ?" || command == ":MEAS:CURR?" || command == ":OUTP?") {
        points.insert(points.end(), {HangUp::MidNumber, HangUp::EmptyLine});
      }
      for (const HangUp how : points) {
        Bench b;
        b.Servers()[role]->HangUpAt(command, how, skip);
        const Result run = Run(b, records, job_);
        ++runs;
        const std::string where = role + " " + PointName(how) + " to " + command + " #" + std::to_string(skip + 1);
        if (run.status == -1) violations.push_back(where + ": ended by a signal");
        EXPECT_TRUE(b.supply.server().WaitForHangUp()) << where;
        const bool told = run.out.find("|critical|The load may still be on: ") != std::string::npos;
        if (b.supply.OutputOn() && !(told && run.status == 1)) violations.push_back(where + ": the load is on without a word");
        const auto recordLines = LinesStarting(run.out, "record ");
        if (recordLines.empty()) {
          // Only an instrument that could not be opened stops the run before the record.
          if (run.status != 1) violations.push_back(where + ": no record, exit status " + std::to_string(run.status));
          continue;
        }
        const auto store = kv::records::OpenRecordStore(records, kv::records::OpenMode::Existing);
        const auto record = store->Load(recordLines.back().substr(7, 36));
        if (!record) {
          violations.push_back(where + ": the record line names no record");
          continue;
        }
        for (const auto& entry : record->entries) {
          if (entry.result != kv::records::EntryResult::Done) continue;
          for (const auto& input : entry.inputs) {
            if (input.name.rfind("source ", 0) != 0 || input.value.rfind("measured ", 0) != 0) continue;
            const std::string value = input.value.substr(9);
            bool trueValue = false;
            for (const std::string& t : truth) trueValue = trueValue || value.rfind(t, 0) == 0;
            if (!trueValue) violations.push_back(where + ": calibrated from " + value.substr(0, value.find(" driver=")));
          }
        }
        const std::string outcome(kv::records::Name(record->outcome));
        const bool passed = outcome == "pass" || outcome == "none";
        if (passed != (run.status == 0)) {
          violations.push_back(where + ": record " + outcome + " with exit status " + std::to_string(run.status));
        }
        if (outcome == "pass" && LinesStarting(run.out, "dataflash row 0 ").front() != cleanRow) {
          violations.push_back(where + ": pass with another row 0");
        }
      }
    }
  }
  std::printf("instrument fault matrix: %d runs, %zu violations\n", runs, violations.size());
  for (std::size_t i = 0; i < violations.size() && i < 25; ++i) std::printf("  %s\n", violations[i].c_str());
  EXPECT_TRUE(violations.empty()) << "see the list above";
}

}  // namespace
