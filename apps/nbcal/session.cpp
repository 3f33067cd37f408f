// The headless run loop.
#include "session.h"

#include <charconv>
#include <cmath>

#include "control/context_fields.h"
#include "formats/number_text.h"
#include "gauge/calibration_mode_check.h"
#include "gauge/host_ops.h"
#include "instruments/actual_boxes.h"
#include "instruments/load_settling.h"
#include "output_format.h"
#include "records/model/outcome_rule.h"
#include "sim/simulated_gauge.h"
#include "station_run/after_operation.h"
#include "station_run/measured_boxes.h"
#include "station_run/recorded_link.h"
#include "station_run/reference_check.h"
#include "adapter/trace_link.h"

namespace kv::nbcal {

namespace {
// A real-time wait looks this often whether the run is stopping; ticks fall due as without slices.
constexpr double kWaitSliceSeconds = 0.05;
}  // namespace

Session::Session(ControlModule& module, bool realTime, double clockStart, std::ostream& out, std::ostream& err)
    : out_(out), err_(err), realStart_(std::chrono::steady_clock::now()), messages_(out) {
  Clock* clock = nullptr;
  ScanTimer* timer = nullptr;
  if (realTime) {
    real_ = std::make_unique<RealTimeClock>();
    clock = real_.get();
    timer = real_.get();
  } else {
    virtual_ = std::make_unique<VirtualClock>(clockStart);
    clock = virtual_.get();
    timer = virtual_.get();
  }
  control_ = module.CreateControl(HostSeams{*clock, *timer, tap_});
}

// The control goes before the clock it ticks on and the boxes it prints to.
Session::~Session() { control_.reset(); }

double Session::Seconds() const {
  if (virtual_) return virtual_->Elapsed();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart_).count();
}

void Session::KeepRecord(std::shared_ptr<records::RecordingSession> record) {
  record_ = std::move(record);
  tap_.Attach(record_);
}

// The record counts the transfers inside the trace; it hears of row 0 from the control.
void Session::Connect(std::shared_ptr<HostLink> gauge, SimulatedGauge* simulated, std::ostream* trace) {
  simulated_ = simulated;
  gauge = station_run::RecordedLink(*control_, record_, std::move(gauge));
  if (trace != nullptr) {
    gauge = std::make_shared<TraceLink>(std::move(gauge), *trace, [this] { return Seconds(); });
  }
  tally_ = std::make_shared<station_run::TrafficCounter>(std::move(gauge));
  link_ = tally_;
}

void Session::Show() {
  control_->AttachToHost(link_);
  if (record_) record_->StartedUp(*control_);
  CheckCalibrationMode();
}

void Session::CheckCalibrationMode() {
  if (!tally_) return;
  station_run::CheckAfterOperation(*tally_, clock(), CalibrationModeToggleOf(control_->ContextFields()),
                                   [this](CalibrationMode, std::string_view warning) {
                                     leftInCalibrationMode_ = true;
                                     if (record_) record_->LeftInCalibrationMode();
                                     tap_.ShowCritical(warning);
                                   });
}

bool Session::CalibrationFailed() const {
  return records::CalibrationFailed(record_ ? record_->record().entries : attempts_);
}

Clock& Session::clock() {
  if (virtual_) return *virtual_;
  return *real_;
}

void Session::Line(const std::string& line) { out_ << line << std::endl; }

void Session::Note(const Step& step, std::string_view what) {
  err_ << "nbcal: note: " << step.written << ": " << what << std::endl;
}

void Session::Run(const Step& step) {
  switch (step.kind) {
    case StepKind::Show:
      Show();
      break;
    case StepKind::Set:
      if (!control_->TypeText(step.name, step.text)) Note(step, "the text box did not take the text");
      ActualFrom(step.name, nullptr, "typed");
      break;
    case StepKind::Check:
    case StepKind::Uncheck:
      if (!control_->SetCheck(step.name, step.kind == StepKind::Check ? 1 : 0)) {
        Note(step, "the check box is disabled; nothing changed");
      }
      break;
    case StepKind::Click:
      if (stepFailure_ = ReferenceRefusal(step.name); !stepFailure_.empty()) break;
      Click(step);
      break;
    case StepKind::Tab:
      control_->ClickTab(step.number);
      break;
    case StepKind::Wait:
      Wait(step.seconds);
      break;
    case StepKind::Tick:
      control_->TimerTick();
      break;
    case StepKind::Bench: {
      std::string why;
      if (simulated_ == nullptr || !simulated_->SetBench(step.name, step.text, &why)) {
        Note(step, simulated_ == nullptr ? "no simulated gauge" : why);
      }
      break;
    }
    case StepKind::Call:
      Call(step);
      break;
    case StepKind::Verify:
      Verify(step);
      break;
    case StepKind::End:
      break;  // the driver ends the run
    case StepKind::Measure:
      Measure(step);
      break;
    case StepKind::Load:
      SetLoad(step);
      break;
  }
  // An explicit request for calibration mode is the operator's: the next check sees to it.
  if (!(step.kind == StepKind::Call && step.member == Member::EnterCalibrationMode)) CheckCalibrationMode();
}

// A calibration button clicked with a record gets its entry around the calibration, and the
// calibration-mode check inside it; after a calibration that reached the gauge the panel is read
// again, so that its measured values are those after the calibration.
void Session::Click(const Step& step) {
  station_run::OperationTraffic traffic;
  const auto check = [this, &traffic] {
    if (tally_) traffic = tally_->Seen();
    CheckCalibrationMode();
  };
  const auto kind = records::KindOfButton(step.name);
  if (record_) {
    if (!record_->Click(*control_, step.name, check)) return Note(step, "the button is disabled; nothing happened");
  } else if (!control_->Click(step.name)) {
    return Note(step, "the button is disabled; nothing happened");
  } else if (kind) {
    const Control* mark = control_->FindControl(records::DoneMarkOf(*kind));
    records::Entry attempt;
    attempt.kind = *kind;
    attempt.result = mark != nullptr && mark->visible ? records::EntryResult::Done : records::EntryResult::Failed;
    attempts_.push_back(attempt);
    check();
  }
  if (kind && station_run::ReadsAfterCalibration(traffic)) control_->ReadandDisplayAllDeviceDataonDisplay();
}

// The reading goes into the boxes an operator would type it in, in the form the box takes. With a
// thermometer per sensor, `measure temperature` takes one reading per sensor; every reading is
// taken before any box changes.
void Session::Measure(const Step& step) {
  const auto role = instruments::ParseRole(step.name);
  const station_run::BoxChanged changed = [this](std::string_view box, const station_run::BoxReading* reading) {
    ActualFrom(std::string(box), reading != nullptr ? reading->who : nullptr, reading != nullptr ? reading->source : "typed");
  };
  auto fail = [&](const std::string& why) {
    station_run::EmptyBoxes(*control_, *role, changed);
    stepFailure_ = why;
  };
  if (instruments_ == nullptr) return fail("no " + step.name + " instrument (give --instrument " + step.name + "=DRIVER:...)");
  std::vector<station_run::BoxReading> taken;
  try {
    for (const instruments::Role part : instruments_->ReadingsFor(*role)) {
      const std::string name(instruments::RoleName(part));
      instruments::Meter* meter = instruments_->MeterFor(part);
      if (meter == nullptr) return fail("no " + name + " instrument (give --instrument " + name + "=DRIVER:...)");
      station_run::Taken one = station_run::TakeReading(*meter, part, *control_);
      if (!one.failure.empty()) return fail(one.failure);
      taken.push_back(std::move(one.reading));
    }
  } catch (const instruments::InstrumentError& e) {
    fail(e.what());
    SwitchLoadOff();
    return;
  }
  for (const station_run::BoxReading& reading : taken) {
    station_run::FillBoxes(*control_, reading, changed);
    Line("actual " + reading.source);
  }
}

// Where an actual value box's text came from: the record keeps it with the entries that use it.
void Session::ActualFrom(const std::string& box, const instruments::Identity* who, const std::string& source) {
  if (!instruments::IsActualBox(box)) return;
  if (who != nullptr) {
    measuredBy_.insert_or_assign(box, *who);
  } else if (const auto found = measuredBy_.find(box); found != measuredBy_.end()) {
    measuredBy_.erase(found);
  }
  if (record_) record_->SetActualSource(box, who != nullptr ? "measured " + source : "typed");
}

// The actual values a calibration button uses, each checked against the register when an
// instrument measured it.
std::string Session::ReferenceRefusal(std::string_view button) const {
  return station_run::ReferenceRefusal(
      button, *control_,
      [this](std::string_view box) -> const instruments::Identity* {
        const auto found = measuredBy_.find(box);
        return found != measuredBy_.end() ? &found->second : nullptr;
      },
      references_);
}

void Session::SetLoad(const Step& step) {
  instruments::Load* load = instruments_ != nullptr ? instruments_->TheLoad() : nullptr;
  if (load == nullptr) {
    stepFailure_ = "no load (give --instrument load=DRIVER:...)";
    return;
  }
  const instruments::Settling settling{step.toleranceMa, step.timeoutSeconds};
  const instruments::RunTime time{[this] { return Seconds(); }, [this](double seconds) { Wait(seconds); }};
  try {
    const double readBack = instruments::SetAndSettle(*load, step.milliamperes, settling, time);
    instruments_->LoadSettled(step.milliamperes == 0.0 ? 0.0 : readBack);
  } catch (const instruments::InstrumentError& e) {
    stepFailure_ = e.what();
    SwitchLoadOff();
  }
}

void Session::SwitchLoadOff() {
  if (instruments_ != nullptr) TellIfLoadOn(instruments_->SwitchLoadOff());
}

void Session::CloseInstruments() {
  if (instruments_ != nullptr) TellIfLoadOn(instruments_->Close());
  instruments_ = nullptr;
}

// Once per run: a load left on drives current through the pack while the operator handles it.
void Session::TellIfLoadOn(const std::string& why) {
  if (why.empty() || loadMayBeOn_) return;
  loadMayBeOn_ = true;
  if (record_) record_->LoadMayBeOn();
  tap_.ShowCritical("The load may still be on: it could not be switched off (" + why +
                    "). Switch it off at the instrument before the pack is touched.");
}

// Virtual time passes at once; real time in slices, so a signal ends a long wait promptly.
void Session::Wait(double seconds) {
  if (virtual_) {
    virtual_->Advance(seconds);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (stopRequested_ && stopRequested_()) return;
    const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    real_->Advance(left < kWaitSliceSeconds ? left : kWaitSliceSeconds);
  }
}

void Session::Call(const Step& step) {
  ControlInstance& c = *control_;
  std::vector<std::string> values;
  switch (step.member) {
    case Member::Caption:
      values.push_back(ResultText(c.Caption()));
      break;
    case Member::TargetAddress:
      if (step.hasArgument) {
        c.SetTargetAddress(step.number);
      } else {
        values.push_back(ResultNumber(c.GetTargetAddress()));
      }
      break;
    case Member::KyMAC:
      c.SetKyMAC(step.number);
      break;
    case Member::TargetInfo:
      c.SetTargetInfo(step.text);
      break;
    case Member::GetConfigSection: {
      std::string devVer = step.text;
      std::string deviceSection;
      std::string versionSection;
      const Bool16 found = c.GetConfigSection(devVer, deviceSection, versionSection);
      values = {ResultBoolean(found != kFalse), ResultText(deviceSection), ResultText(versionSection)};
      break;
    }
    case Member::ReadandDisplayAllDeviceDataonDisplay:
      c.ReadandDisplayAllDeviceDataonDisplay();  // its variant result is always empty
      break;
    case Member::AlignTemperatureControls:
      c.AlignTemperatureControls();
      break;
    case Member::EnterCalibrationMode:
      values.push_back(ResultNumber(c.EnterCalibrationMode(step.hasArgument ? step.number : std::int16_t{0})));
      break;
    case Member::ExitCalibrationMode:
      values.push_back(ResultNumber(c.ExitCalibrationMode()));
      break;
  }
  Line(ResultLine(step.name, values));
}

// One reading through the control, then each limit against the box it names, then the status word.
void Session::Verify(const Step& step) {
  const int messagesBefore = messages_.shown();
  control_->ReadandDisplayAllDeviceDataonDisplay();
  // A reading that showed a message vouches for none of its values: a failed read leaves a box
  // at 0 or at an earlier reading.
  const bool readingClean = messages_.shown() == messagesBefore;
  if (!readingClean) verifyFailed_ = true;
  for (const MeasuredLimit& check : step.limits) {
    records::Measurement m;
    m.name = std::string(Info(check.measured).name);
    m.low = check.limit.low;
    m.high = check.limit.high;
    if (readingClean) m.value = BoxNumber(Info(check.measured).box);
    m.pass = m.value && *m.value >= check.limit.low && *m.value <= check.limit.high;
    Record(m);
  }
  records::Measurement mode;
  mode.name = "calibration-mode";
  mode.value = CalibrationModeBit();
  mode.pass = mode.value && *mode.value == 0;
  Record(mode);
}

std::optional<double> Session::BoxNumber(std::string_view box) const {
  const Control* control = control_->FindControl(box);
  if (control == nullptr) return std::nullopt;
  const std::string& text = control->text;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Bit 15 of the status word, read from the gauge itself: 1 while it is in calibration mode.
std::optional<double> Session::CalibrationModeBit() {
  if (!link_) return std::nullopt;
  switch (InCalibrationMode(*link_, control_->GetTargetAddress())) {
    case CalibrationMode::On: return 1.0;
    case CalibrationMode::Off: return 0.0;
    case CalibrationMode::Unknown: break;
  }
  return std::nullopt;
}

void Session::Record(const records::Measurement& measurement) {
  if (!measurement.pass) verifyFailed_ = true;
  if (record_) {
    record_->Verified(measurement);
  }
  Line(MeasurementLine(measurement));
}

void Session::PrintPanel() {
  for (const auto& control : control_->Controls()) Line(PanelLine(control));
}

void Session::PrintContext() {
  for (const auto& line : ContextLines(control_->ContextFields())) Line(line);
}

void Session::PrintDataFlash() {
  if (simulated_ == nullptr) return;
  for (int row = 0; row < kDataFlashRows; ++row) {
    const auto& bytes = simulated_->DataFlashRow(row);
    bool zero = true;
    for (const auto b : bytes) zero = zero && b == 0;
    if (row == 0 || !zero) Line(DataFlashLine(row, bytes));
  }
}

}  // namespace kv::nbcal
