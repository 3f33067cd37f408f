// Every transfer of start-up, a reading and each calibration failed once, through a scenario's
// `fail` rule, in a recorded nbcal run (in-process through the driver): afterwards the gauge is out
// of calibration mode or the operator was told it may be in it (and the run did not exit 0), the
// record's as-found is row 0 as it was before the run, and the exit status is 0 exactly when the
// record passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "records/model/record_store.h"
#include "records/backend/open_record_store.h"
#include "sim/simulated_gauge.h"
#include "support/app_dir.h"
#include "support/temp_dir.h"

namespace kv::nbcal {
namespace {

using Words = std::vector<std::string>;

using test::AppDir;

// A bench on which every calibration changes row 0, so an as-found taken after the write shows.
constexpr const char* kBench = "[bench]\nccOffsetRaw = -80\nboardRaw = -78\n";

struct FaultedOperation {
  const char* name;
  Words steps;  // after start-up; none for start-up itself
};

const std::vector<FaultedOperation>& Operations() {
  static const std::vector<FaultedOperation> operations = {
      {"start-up", {}},
      {"reading", {"call", "ReadandDisplayAllDeviceDataonDisplay"}},
      {"cc offset", {"bench", "current=0", "tab", "1", "click", "btnCalCCCounter"}},
      {"board offset", {"bench", "current=0", "tab", "1", "click", "btnBoardOffset"}},
      {"pack current", {"tab", "1", "set", "txtActualCurrent=-2000", "click", "btnPackCurrent"}},
      {"voltage/temperature",
       {"check", "chkVoltageCal", "check", "chkTemp(0)", "check", "chkTemp(1)", "set", "txtActualTemp(0)=25", "set",
        "txtActualTemp(1)=25", "click", "btnCalibrate"}},
  };
  return operations;
}

// "write-word:0x00" for a trace line "12.345 WriteSMBusWord_ 0x00 0x002D -> rc=0"; "" for CheckForError.
std::string FaultTarget(const std::string& line) {
  static const std::map<std::string, std::string> kOps = {{"ReadSMBusWord_", "read-word"},
                                                          {"WriteSMBusWord_", "write-word"},
                                                          {"ReadSMBusBlock_", "read-block"},
                                                          {"WriteSMBusBlock", "write-block"}};
  std::istringstream words(line);
  std::string stamp, op, command;
  words >> stamp >> op >> command;
  const auto it = kOps.find(op);
  return it == kOps.end() ? std::string() : it->second + ":" + command;
}

struct RunResult {
  int status = -1;
  std::string out;
  bool calibrationMode = true;
  DataFlashRowBytes row0{};
};

class FaultMatrixRun : public ::testing::Test {
 protected:
  RunResult Run(const std::string& scenario, const Words& options, const Words& steps) {
    Words arguments{"--appdir", AppDir(), "--gauge", "sim:" + temp_.Write("matrix.ini", scenario)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    std::ostringstream out, err;
    RunResult result;
    result.status = RunDriver(arguments, out, err, [&](const SimulatedGauge& g) {
      result.calibrationMode = g.InCalibrationMode();
      result.row0 = g.DataFlashRow(0);
    });
    result.out = out.str();
    return result;
  }

  // The fault targets of a clean run's transfers, in order.
  std::vector<std::string> CleanTransfers(const Words& steps) {
    const RunResult clean = Run(kBench, {"--no-records", "--trace", "-"}, steps);
    EXPECT_EQ(clean.status, 0) << clean.out;
    std::vector<std::string> targets;
    std::istringstream lines(clean.out);
    for (std::string line; std::getline(lines, line);) {
      if (std::string target = FaultTarget(line); !target.empty()) targets.push_back(target);
    }
    return targets;
  }

  kv::test::TempDir temp_{"nbcal_fault_matrix_"};
};

bool Told(const std::string& out) {
  return out.find("|critical|The gauge is still in calibration mode") != std::string::npos ||
         out.find("|critical|The gauge's status could not be read") != std::string::npos;
}

std::string RecordIdOf(const std::string& out) {
  const std::size_t at = out.rfind("\nrecord ");
  return at == std::string::npos ? std::string() : out.substr(at + 8, 36);
}

TEST_F(FaultMatrixRun, EveryFailedTransferLeavesCalibrationModeOrSaysSoAndKeepsTheAsFound) {
  const std::size_t startUp = CleanTransfers({}).size();
  const std::string records = temp_.root() + "records.sqlite";
  const DataFlashRowBytes initial = InitialDataFlashRow(Scenario{}, 0);
  int runs = 0;
  std::vector<std::string> violations;
  for (const FaultedOperation& operation : Operations()) {
    const std::vector<std::string> targets = CleanTransfers(operation.steps);
    ASSERT_GE(targets.size(), startUp) << operation.name;
    std::map<std::string, int> seen;
    for (std::size_t n = 0; n < targets.size(); ++n) {
      const int call = ++seen[targets[n]];
      // Start-up's own transfers are failed in the start-up runs.
      if (!operation.steps.empty() && n < startUp) continue;
      const std::string rule = targets[n] + "@" + std::to_string(call);
      const RunResult run = Run(std::string(kBench) + "[faults]\nfail = " + rule + "\n",
                                {"--records", records, "--dut", "M"}, operation.steps);
      ++runs;
      const std::string where = std::string(operation.name) + ", transfer " + std::to_string(n + 1) + " (" + rule + ")";
      if (run.calibrationMode && !(Told(run.out) && run.status != 0)) {
        violations.push_back(where + ": left in calibration mode without a word");
      }
      const std::string id = RecordIdOf(run.out);
      const auto record = id.empty() ? std::nullopt : records::OpenRecordStore(records, records::OpenMode::Existing)->Load(id);
      if (!record) {
        violations.push_back(where + ": no record");
        continue;
      }
      for (const records::Entry& entry : record->entries) {
        if (entry.asFound && !std::equal(entry.asFound->begin(), entry.asFound->end(), initial.begin())) {
          violations.push_back(where + ": the as-found is not row 0 as it was before the run");
        }
      }
      const bool passed = record->outcome == records::Outcome::Pass || record->outcome == records::Outcome::None;
      if (passed != (run.status == 0)) {
        violations.push_back(where + ": outcome " + std::string(records::Name(record->outcome)) + " with exit status " +
                             std::to_string(run.status));
      }
    }
  }
  std::printf("nbcal fault matrix: %d runs, %zu violations\n", runs, violations.size());
  for (std::size_t i = 0; i < violations.size() && i < 25; ++i) std::printf("  %s\n", violations[i].c_str());
  EXPECT_TRUE(violations.empty()) << "see the list above";
}

}  // namespace
}  // namespace kv::nbcal
