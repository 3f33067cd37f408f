// One headless run: the control created on printed message boxes and a virtual or real clock,
// connected to a gauge, driven step by step as an operator would drive the panel.
#pragma once

#include <chrono>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <ostream>
#include <vector>

#include "control/control_module.h"
#include "instruments/bench_instruments.h"
#include "output_format.h"
#include "platform/real_time_clock.h"
#include "platform/virtual_clock.h"
#include "printing_message_boxes.h"
#include "records/recording/recording_session.h"
#include "records/station/reference_register.h"
#include "steps.h"

namespace kv {
class SimulatedGauge;
namespace station_run {
class TrafficCounter;
}
}

namespace kv::nbcal {

class Session {
 public:
  // Creates the control; nothing reaches a gauge until Show. `clockStart` is the virtual
  // clock's seconds since midnight (unused in real time).
  Session(ControlModule& module, bool realTime, double clockStart, std::ostream& out, std::ostream& err);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The panel as the control holds it, for checking the steps before the run.
  const std::vector<Control>& Controls() const { return control_->Controls(); }

  // Keeps the run's record from here on: the message boxes, and the gauge's transfers once
  // connected. Before Connect.
  void KeepRecord(std::shared_ptr<records::RecordingSession> record);

  // The gauge the control is shown with. `simulated` is null for a real adapter; with
  // `trace`, every transfer is written there, stamped with Seconds().
  void Connect(std::shared_ptr<HostLink> gauge, SimulatedGauge* simulated, std::ostream* trace);

  // The container's Show event: the control takes the gauge and runs its start-up; the record
  // takes the identity it found.
  void Show();
  // Asked between the slices of a real-time wait: true ends the wait early (the run is stopping).
  void SetStopRequested(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }

  // Called with the text of each message box the control shows, after its line is out.
  void SetAfterMessage(std::function<void(std::string_view text)> afterMessage) {
    messages_.SetAfterShow(std::move(afterMessage));
  }
  // The bench's reference instruments the measure and load steps use; none: those steps fail.
  void UseInstruments(instruments::BenchInstruments* bench) { instruments_ = bench; }

  // The station's register of references: a calibration from a value measured by an instrument
  // past its due date, or missing from a register in use, is refused.
  void UseReferences(std::vector<records::Reference> references) { references_ = std::move(references); }

  // Runs one step. A click or check that the panel does not take in its present state
  // (a disabled control) does nothing, as for the operator; a note goes to the error stream.
  void Run(const Step& step);

  // Why the last step failed ("" when it did not): an instrument that gave no value to trust, a
  // load that did not settle, a calibration the register of references refused. Nothing was
  // filled in from it and the load is off, or the operator was told it may not be.
  std::string TakeStepFailure() { return std::exchange(stepFailure_, {}); }

  // Switches the load off; when it cannot be, a critical message says the load may still be on
  // and names it, and the record closes `error`. CloseInstruments does the same and closes them all.
  void SwitchLoadOff();
  void CloseInstruments();
  // The operator was told that the load may still be on.
  bool LoadMayBeOn() const { return loadMayBeOn_; }

  // One line of output, flushed at once.
  void Print(const std::string& line) { Line(line); }
  void PrintPanel();
  void PrintContext();
  void PrintDataFlash();

  // Whether any verify step so far failed.
  bool VerifyFailed() const { return verifyFailed_; }

  // After an operation that talked to the gauge (every step does this itself, except
  // `call EnterCalibrationMode`, which asks for the mode): the status word read, and when the
  // gauge is still in calibration mode, one attempt to leave it. A gauge that stays in it, or
  // whose status cannot be read although it answered, is a critical message line; the record
  // then closes `error`.
  void CheckCalibrationMode();
  // A check told the operator that the gauge was (or may have been) left in calibration mode.
  bool LeftInCalibrationMode() const { return leftInCalibrationMode_; }
  // The last attempt of some kind of calibration clicked in this run did not end done.
  bool CalibrationFailed() const;

  // Seconds since the control was created: virtual or real.
  double Seconds() const;

 private:
  void Call(const Step& step);
  void Click(const Step& step);
  Clock& clock();
  void Line(const std::string& line);
  void Note(const Step& step, std::string_view what);
  void Wait(double seconds);
  void Verify(const Step& step);
  std::optional<double> BoxNumber(std::string_view box) const;
  std::optional<double> CalibrationModeBit();
  void Record(const records::Measurement& measurement);
  void Measure(const Step& step);
  void SetLoad(const Step& step);
  void ActualFrom(const std::string& box, const instruments::Identity* who, const std::string& source);
  std::string ReferenceRefusal(std::string_view button) const;
  void TellIfLoadOn(const std::string& why);

  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<VirtualClock> virtual_;
  std::unique_ptr<RealTimeClock> real_;
  std::chrono::steady_clock::time_point realStart_;
  PrintingMessageBoxes messages_;
  records::MessageTap tap_{messages_};  // the boxes the control shows, told to the record
  std::unique_ptr<ControlInstance> control_;
  std::shared_ptr<records::RecordingSession> record_;
  std::shared_ptr<HostLink> link_;
  std::shared_ptr<station_run::TrafficCounter> tally_;  // the transfers since the last calibration-mode check
  SimulatedGauge* simulated_ = nullptr;
  std::function<bool()> stopRequested_;
  bool verifyFailed_ = false;
  bool leftInCalibrationMode_ = false;
  std::vector<records::Entry> attempts_;  // the calibrations clicked, kind and result, in a run without record
  instruments::BenchInstruments* instruments_ = nullptr;
  std::string stepFailure_;
  bool loadMayBeOn_ = false;
  std::vector<records::Reference> references_;
  std::map<std::string, instruments::Identity, std::less<>> measuredBy_;  // actual box -> its instrument
};

}  // namespace kv::nbcal
