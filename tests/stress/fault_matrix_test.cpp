// Every transfer of start-up, a reading and the four calibrations made to fail, one at a time, in each way the
// simulated gauge can fail it: the control must end, tell the operator, unlock the panel and never leave a stale
// or half-patched row in the gauge. Each run is recorded and ends with the front ends' calibration-mode check,
// as a front end runs it: the gauge must be out of calibration mode or the check must say it may not be, and
// the record's as-found must be row 0 as it was before the operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/trace_link.h"
#include "control/context_fields.h"
#include "gauge/calibration_mode_check.h"
#include "platform/virtual_clock.h"
#include "records/model/record_store.h"
#include "records/recording/recording_session.h"
#include "records/backend/open_record_store.h"
#include "stress_rig.h"
#include "support/temp_dir.h"

namespace kv::stress {
namespace {

constexpr double kLongestOperationSeconds = 300.0;  // virtual; the slowest clean operation takes ~15 s
constexpr std::uint64_t kRunawayTransfers = 5000;   // the longest clean operation makes 58
constexpr int kTemperatureSelectRow = 15;
constexpr std::size_t kTemperatureSelectByte = 12;
constexpr std::uint8_t kTemperatureSelectBit = 0x01;
constexpr std::size_t kViolationsShown = 25;

// The gauge's own fault kinds, one transfer each, and the cable pulled: from transfer n on every
// transfer fails (the host's error check then reports nothing more).
enum class Fault { HostCode, ShortBlock, WriteNack, Unplugged };

const char* KindName(Fault kind) {
  switch (kind) {
    case Fault::HostCode: return "host code";
    case Fault::ShortBlock: return "short block";
    case Fault::WriteNack: return "NACK on write";
    case Fault::Unplugged: return "unplugged from here on";
  }
  return "?";
}

FaultKind GaugeKind(Fault kind) {
  switch (kind) {
    case Fault::ShortBlock: return FaultKind::ShortBlock;
    case Fault::WriteNack: return FaultKind::WriteNack;
    default: return FaultKind::HostCode;
  }
}

// Passes calls through until `limit` transfers have been made, then fails every one, so a
// control that keeps talking cannot hold the test; `tripped` says that it happened. With
// `unplugFrom` set, transfers fail from that one on as well (counted from Arm).
class RunawayGuard : public ForwardingLink {
 public:
  RunawayGuard(std::shared_ptr<HostLink> inner, std::uint64_t limit)
      : ForwardingLink(std::move(inner)), limit_(limit) {}

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& address) override {
    return Admit() ? ForwardingLink::ReadSMBusWord_(command, word, address) : SimulatedGauge::kTransferFailed;
  }
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& address) override {
    return Admit() ? ForwardingLink::WriteSMBusWord_(command, word, address) : SimulatedGauge::kTransferFailed;
  }
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& address) override {
    return Admit() ? ForwardingLink::ReadSMBusBlock_(command, bytes, length, address) : SimulatedGauge::kTransferFailed;
  }
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& address) override {
    return Admit() ? ForwardingLink::WriteSMBusBlock(command, bytes, length, address) : SimulatedGauge::kTransferFailed;
  }
  HostCode CheckForError() override { return tripped_ || unplugged_ ? 0 : ForwardingLink::CheckForError(); }

  void Arm(std::uint64_t unplugFrom) {
    count_ = 0;
    unplugFrom_ = unplugFrom;
  }
  bool tripped() const { return tripped_; }

 private:
  bool Admit() {
    if (++count_ > limit_) tripped_ = true;
    if (unplugFrom_ != 0 && count_ >= unplugFrom_) unplugged_ = true;
    return !tripped_ && !unplugged_;
  }
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
  std::uint64_t unplugFrom_ = 0;
  bool tripped_ = false;
  bool unplugged_ = false;
};

// The clean run of an operation: how many transfers it makes, what each one is, and what it leaves.
struct CleanRun {
  std::uint64_t transfers = 0;
  std::vector<std::string> lines;  // "ReadSMBusWord_ 0x0D", one per transfer
  Outcome outcome;
  DataFlashRowBytes intendedRow{};
};

std::vector<std::string> TransferLines(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::string rest = line.substr(line.find(' ') + 1);
    if (rest.rfind("CheckForError", 0) == 0) continue;
    out.push_back(rest.substr(0, rest.find(" ->")));
  }
  return out;
}

// The entry a calibration gets in a record; none for start-up and a reading.
std::optional<records::EntryKind> EntryKindOf(Operation op) {
  switch (op) {
    case Operation::CcOffset: return records::EntryKind::CcOffset;
    case Operation::BoardOffset: return records::EntryKind::BoardOffset;
    case Operation::PackCurrent: return records::EntryKind::PackCurrent;
    case Operation::VoltageTemperature: return records::EntryKind::VoltageTemperature;
    default: return std::nullopt;
  }
}

bool Succeeded(Operation op, const Outcome& got, const Outcome& clean) {
  switch (op) {
    case Operation::StartUp: return got.readings == clean.readings && got.timerEnabled;
    case Operation::Reading: return got.readings == clean.readings;
    default: return got.doneMark;
  }
}

class Matrix {
 public:
  void RunOperation(Operation op) {
    const Scenario scenario = ScenarioFor(op);
    const CleanRun clean = Clean(op, scenario);
    if (clean.lines.size() != clean.transfers) return;  // reported by Clean
    for (std::uint64_t n = 1; n <= clean.transfers; ++n) {
      const std::string& line = clean.lines[n - 1];
      const bool blockRead = line.rfind("ReadSMBusBlock_", 0) == 0;
      const bool write = line.rfind("Write", 0) == 0;
      for (Fault kind : {Fault::HostCode, Fault::ShortBlock, Fault::WriteNack, Fault::Unplugged}) {
        if ((kind == Fault::ShortBlock && !blockRead) || (kind == Fault::WriteNack && !write)) {
          ++notApplicable_;
          continue;
        }
        RunOne(op, scenario, clean, n, kind);
      }
    }
  }

  void Report() const {
    std::printf("fault matrix: %d runs, %zu violations", runs_, violations_.size());
    std::printf(" (%d transfer/kind pairs where the kind does not apply)\n", notApplicable_);
    std::printf("  %d ended in success all the same, %d failed with a message, %d failed silently\n", recovered_, told_,
                silent_);
    for (std::size_t i = 0; i < violations_.size() && i < kViolationsShown; ++i) {
      std::printf("  %s\n", violations_[i].c_str());
    }
  }
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  CleanRun Clean(Operation op, const Scenario& scenario) {
    CleanRun run;
    VirtualClock clock(scenario.clockStart);
    Rig rig(op, scenario, clock, clock);
    std::ostringstream trace;
    rig.Prepare(std::make_shared<TraceLink>(rig.sharedGauge(), trace, [&] { return clock.Elapsed(); }));
    trace.str("");
    const std::uint64_t before = rig.gauge().transfers();
    EXPECT_TRUE(rig.Run()) << rig.escaped();
    run.transfers = rig.gauge().transfers() - before;
    run.lines = TransferLines(trace.str());
    run.outcome = rig.Collect();
    run.intendedRow = rig.gauge().DataFlashRow(0);
    // The clean run is the yardstick: it must succeed, and a calibration must change row 0,
    // so that "unchanged" and "the new row" can be told apart.
    EXPECT_EQ(run.outcome.messages, std::vector<std::string>{}) << Name(op);
    EXPECT_EQ(run.lines.size(), run.transfers) << Name(op);
    if (op != Operation::StartUp && op != Operation::Reading) {
      EXPECT_TRUE(run.outcome.doneMark) << Name(op);
      EXPECT_NE(run.intendedRow, InitialDataFlashRow(scenario, 0)) << Name(op);
    }
    return run;
  }

  void RunOne(Operation op, const Scenario& scenario, const CleanRun& clean, std::uint64_t n, Fault kind) {
    ++runs_;
    VirtualClock clock(scenario.clockStart);
    Rig rig(op, scenario, clock, clock);
    auto guard = std::make_shared<RunawayGuard>(rig.sharedGauge(), kRunawayTransfers);
    auto record = records::RecordingSession::Begin(store_, {"M", "matrix", "", "sim", ""});
    rig.control().WatchRows(record->RowWatcher());
    const std::shared_ptr<HostLink> link = record->WrapLink(guard);
    rig.Prepare(link);
    if (kind == Fault::Unplugged) {
      guard->Arm(n);
    } else {
      guard->Arm(0);
      rig.gauge().InjectFault(rig.gauge().transfers() + n, GaugeKind(kind));
    }
    const std::optional<records::EntryKind> entryKind = EntryKindOf(op);
    if (entryKind) record->BeginEntry(*entryKind, {}, {});
    const double start = clock.Elapsed();
    const bool ended = rig.Run();
    const double took = clock.Elapsed() - start;
    // What a front end does after every operation, through the same link.
    const CalibrationMode mode =
        LeaveCalibrationModeIfOn(*link, clock, CalibrationModeToggleOf(rig.control().ContextFields()));
    if (entryKind) record->EndEntry(std::nullopt);
    record->Close();
    const Outcome got = rig.Collect();

    auto violation = [&](std::string_view check, const std::string& detail) {
      char head[160];
      std::snprintf(head, sizeof head, "%s, transfer %llu (%s), %s: ", std::string(Name(op)).c_str(),
                    static_cast<unsigned long long>(n), clean.lines[n - 1].c_str(), KindName(kind));
      std::string text = head + std::string(check) + (detail.empty() ? "" : " (" + detail + ")");
      violations_.push_back(text);
    };
    auto joined = [](const std::vector<std::string>& texts) {
      std::string out;
      for (const auto& t : texts) out += (out.empty() ? "\"" : " | \"") + t + "\"";
      return out;
    };

    if (!ended) violation("a failure escaped the operation", rig.escaped());
    if (guard->tripped()) violation("did not end: runaway transfers", "");
    if (took > kLongestOperationSeconds) violation("did not end in time", std::to_string(took) + " s");

    const bool success = Succeeded(op, got, clean.outcome);
    ++(success ? recovered_ : (got.messages.empty() ? silent_ : told_));
    if (!success && got.messages.empty()) violation("failed without telling the operator", "");
    if (!got.controlsEnabled) violation("calibration controls left disabled", joined(got.messages));
    if (op != Operation::StartUp && !got.timerEnabled) violation("refresh timer left off", joined(got.messages));

    const DataFlashRowBytes initial = InitialDataFlashRow(scenario, 0);
    if (rig.gauge().InCalibrationMode() && mode == CalibrationMode::Off) {
      violation("left in calibration mode, and the check saw nothing to tell", joined(got.messages));
    }
    for (const records::Entry& entry : record->record().entries) {
      if (entry.asFound && !std::equal(entry.asFound->begin(), entry.asFound->end(), initial.begin())) {
        violation("the record's as-found is not row 0 as it was before", joined(got.messages));
      }
    }
    const DataFlashRowBytes& row0 = rig.gauge().DataFlashRow(0);
    if (row0 != initial && row0 != clean.intendedRow) violation("row 0 stale or half-patched", joined(got.messages));
    if (got.doneMark && row0 != clean.intendedRow) violation("done mark without the new row", joined(got.messages));
    for (int r = 1; r < kDataFlashRows; ++r) {
      DataFlashRowBytes expected = InitialDataFlashRow(scenario, r);
      DataFlashRowBytes actual = rig.gauge().DataFlashRow(r);
      if (r == kTemperatureSelectRow) {
        expected[kTemperatureSelectByte] &= static_cast<std::uint8_t>(~kTemperatureSelectBit);
        actual[kTemperatureSelectByte] &= static_cast<std::uint8_t>(~kTemperatureSelectBit);
      }
      if (actual != expected) violation("row " + std::to_string(r) + " changed", joined(got.messages));
    }
  }

  kv::test::TempDir dir_{"kv_fault_matrix_"};
  std::shared_ptr<records::RecordStore> store_ =
      records::OpenRecordStore(dir_.root() + "records.sqlite", records::OpenMode::Write);
  int runs_ = 0;
  int notApplicable_ = 0;
  int recovered_ = 0;  // the operation succeeded all the same
  int told_ = 0;       // it failed and said so
  int silent_ = 0;     // it failed without a word
  std::vector<std::string> violations_;
};

TEST(FaultMatrix, EveryTransferFailsSafely) {
  Matrix matrix;
  for (const auto& budget : Budgets()) matrix.RunOperation(budget.operation);
  matrix.Report();
  EXPECT_EQ(matrix.violations().size(), 0U) << "see the list above";
}

}  // namespace
}  // namespace kv::stress
