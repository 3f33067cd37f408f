// A control on the simulated gauge in virtual time, recorded into a real SQLite file, and
// driven the way a front end drives it: clicks go through the recording session.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "control/nbcal.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "records/recording/recording_session.h"
#include "sim/scenario.h"
#include "support/app_dir.h"
#include "sim/simulated_gauge.h"

namespace kv::test {

inline records::RecordMeta TestMeta(std::string dut = "PACK-0001") {
  return {std::move(dut), "station-1", "alice", "sim", "nbcal 1.0.0.4"};
}

// A bench on which every calibration changes row 0.
inline Scenario ChangingScenario() {
  Scenario scenario;
  scenario.bench.ccOffsetRaw = -80;
  scenario.bench.boardRaw = -85.0;  // the board offset after a CC offset of 16 x -80: -80
  return scenario;
}

class RecordedBench {
 public:
  // `wrap` may put a link between the recording and the gauge (a fault, a kill switch).
  RecordedBench(const std::string& recordsPath, Scenario scenario, records::RecordMeta meta = TestMeta())
      : scenario_(std::move(scenario)),
        clock_(scenario_.clockStart),
        tap_(boxes_),
        location_(AppDir() + "/plugins"),
        definitions_(location_) {
    gauge_ = std::make_shared<SimulatedGauge>(scenario_);
    session_ = records::RecordingSession::Open(recordsPath, meta);
    tap_.Attach(session_);
    control_ = std::make_unique<NBCal>(context_, Platform{clock_, clock_, tap_, location_, definitions_});
  }
  ~RecordedBench() { control_.reset(); }

  // The start-up, through `between` (the gauge when null).
  void Show(std::shared_ptr<HostLink> between = nullptr) {
    control_->WatchRows(session_->RowWatcher());
    control_->AttachToHost(session_->WrapLink(between ? between : gauge_));
    session_->StartedUp(*control_);
  }
  bool Click(std::string_view button) { return session_->Click(*control_, button); }
  void Type(std::string_view name, std::string text) { control_->TypeText(name, std::move(text)); }
  void Check(std::string_view name) { control_->SetCheck(name, 1); }
  void Bench(std::string_view key, std::string_view value) { gauge_->SetBench(key, value, nullptr); }

  // README's example 1: the four calibrations, the load switched off for the offsets.
  void WholeJob() {
    Bench("current", "0");
    control_->ClickTab(1);
    Click("btnCalCCCounter");
    Click("btnBoardOffset");
    Bench("current", "-2000");
    Click("btnPackCurrent");
    control_->ClickTab(0);
    Check("chkVoltageCal");
    Check("chkTemp(0)");
    Check("chkTemp(1)");
    Type("txtActualTemp(0)", "25");
    Type("txtActualTemp(1)", "25");
    Click("btnCalibrate");
  }

  records::RecordingSession& session() { return *session_; }
  SimulatedGauge& gauge() { return *gauge_; }
  std::shared_ptr<SimulatedGauge> sharedGauge() { return gauge_; }
  NBCal& control() { return *control_; }
  RecordingMessageBoxes& boxes() { return boxes_; }
  const Scenario& scenario() const { return scenario_; }

 private:
  Scenario scenario_;
  VirtualClock clock_;
  RecordingMessageBoxes boxes_;
  records::MessageTap tap_;
  FixedModuleLocation location_;
  DynamicDefinitionLibrary definitions_;
  GaugeContext context_;
  std::shared_ptr<SimulatedGauge> gauge_;
  std::shared_ptr<records::RecordingSession> session_;
  std::unique_ptr<NBCal> control_;
};

}  // namespace kv::test
