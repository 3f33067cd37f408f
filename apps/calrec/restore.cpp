// The restore: the control's own start-up, row read and verified row write.
#include "restore.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "control/context_fields.h"
#include "control/nbcal.h"
#include "exit_status.h"
#include "gauge/calibration_mode_check.h"
#include "interruptions.h"
#include "dataflash/calibration_row.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"
#include "platform/real_time_clock.h"
#include "platform/virtual_clock.h"
#include "records/model/constants.h"
#include "records/recording/recording_session.h"
#include "records/backend/open_record_store.h"
#include "record_lookup.h"
#include "restore_rules.h"
#include "sim/simulated_gauge.h"

namespace kv::calrec {

using namespace kv::records;

namespace {

// Message boxes go to standard error as calrec's diagnostics; the run answers them OK. A
// message whose cause is a limit of the bus (a failed identification on a bridge that cannot
// send the identification writes) is followed by the bus's note.
class ErrorStreamMessages final : public MessageBoxes {
 public:
  ErrorStreamMessages(std::ostream& err, const Adapter& adapter) : err_(err), adapter_(adapter) {}
  void Show(std::string_view text, std::string_view title, MessageIcon) override {
    err_ << "calrec: message: " << title << ": " << text << std::endl;
    for (const std::string& note : NotesFollowingMessage(adapter_, text)) err_ << "calrec: " << note << std::endl;
    ++count_;
  }
  using MessageBoxes::Show;
  int count() const { return count_; }

 private:
  std::ostream& err_;
  const Adapter& adapter_;
  int count_ = 0;
};

// The control on the gauge, as a front end would show it: identification and configuration,
// in virtual time on the simulated gauge, in real time on a bus.
class GaugeControl {
 public:
  GaugeControl(Adapter& gauge, const std::string& appDir, std::ostream& err)
      : gauge_(gauge), err_(err), messages_(err, gauge), location_(appDir + "/plugins"), definitions_(location_) {
    if (gauge.simulated) {
      virtualClock_ = std::make_unique<VirtualClock>(gauge.clockStart);
      clock_ = virtualClock_.get();
      timer_ = virtualClock_.get();
    } else {
      realClock_ = std::make_unique<RealTimeClock>();
      clock_ = realClock_.get();
      timer_ = realClock_.get();
    }
    control_ = std::make_unique<NBCal>(context_, Platform{*clock_, *timer_, messages_, location_, definitions_});
  }

  // Start-up with the timer stopped: nothing talks to the gauge between calrec's own steps.
  void StartUp() {
    control_->AttachToHost(gauge_.link);
    control_->SetCheck("chkUpdates", 0);
    timer_->Configure(false, kScanIntervalMs);
  }

  // After each operation with the gauge: out of calibration mode, or said why not. The warning
  // said, empty when the gauge is out of calibration mode.
  std::string_view LeaveCalibrationMode() {
    const CalibrationMode mode =
        LeaveCalibrationModeIfOn(*gauge_.link, *clock_, CalibrationModeToggleOf(ContextFields(context_)));
    if (mode == CalibrationMode::Off) return {};
    err_ << "calrec: " << CalibrationModeWarning(mode) << std::endl;
    return CalibrationModeWarning(mode);
  }

  Gauge gauge() { return Gauge{context_, *clock_, messages_}; }
  GaugeContext& context() { return context_; }
  NBCal& control() { return *control_; }
  int messages() const { return messages_.count(); }

 private:
  Adapter& gauge_;
  std::ostream& err_;
  std::unique_ptr<VirtualClock> virtualClock_;
  std::unique_ptr<RealTimeClock> realClock_;
  Clock* clock_ = nullptr;
  ScanTimer* timer_ = nullptr;
  ErrorStreamMessages messages_;
  FixedModuleLocation location_;
  DynamicDefinitionLibrary definitions_;
  GaugeContext context_;
  std::unique_ptr<NBCal> control_;
};

// What the write left: whether row 0 reads back as the target, and the warning when the gauge
// stayed in calibration mode.
struct Written {
  bool verified = false;
  std::string_view warning;
};

// The restore is a record of its own: an entry that names the record and entry it restores,
// its as-found and as-left told by the control; its line goes to `out`.
Written WriteRecorded(GaugeControl& gauge, Adapter& adapter, const std::shared_ptr<RecordStore>& store,
                      RecordMeta meta, const Record& record, const Entry& entry, const Identity& found,
                      const Row& target, std::ostream& out, std::shared_ptr<RecordingSession>& session) {
  GaugeContext& context = gauge.context();
  session = RecordingSession::Begin(store, std::move(meta));
  session->SetIdentity(found);
  context.hostLink = session->WrapLink(adapter.link);
  context.rowWatch = session->RowWatcher();
  session->BeginEntry(EntryKind::Restore, {{"record", record.id}, {"entry", std::to_string(entry.seq)}}, {});
  bool written = false;
  Written result;
  {
    Interruptions::Busy busy;
    Gauge g = gauge.gauge();
    if (gauge.control().EnterCalibrationMode() == 0 && ReadCalibrationRow(g) == 0) {
      std::copy(target.begin(), target.end(), context.rowBuffer.begin());
      written = WriteCalibrationRow(g) == 0;
    }
    gauge.control().ExitCalibrationMode();
    result.warning = gauge.LeaveCalibrationMode();
  }
  const bool leftOn = !result.warning.empty();
  if (leftOn) {
    session->MessageShown(result.warning, kDefaultMessageTitle, MessageIcon::Critical);
    session->LeftInCalibrationMode();
  }
  result.verified = written && session->record().entries.back().asLeft == target;
  session->EndEntry(result.verified ? EntryResult::Done : EntryResult::Failed);
  session->Close(leftOn ? Outcome::Error : result.verified ? Outcome::Pass : Outcome::Fail);
  out << RecordLine(*session) << std::endl;
  return result;
}

}  // namespace

int Restore(const RestoreRequest& request, std::istream& in, std::ostream& out, std::ostream& err) {
  auto fail = [&](const std::string& why) {
    err << "calrec: " << why << std::endl;
    return 1;
  };

  std::shared_ptr<RecordStore> store = OpenRecordStore(request.recordsPath, OpenMode::Write);
  const FoundRecord named = FindRecordById(*store, request.id);
  if (!named.record) return fail(named.why);
  const auto& record = named.record;
  if (const std::string refused = RefuseRecord(*record, request.dut); !refused.empty()) return fail(refused);
  const Entry* const entry = AsFoundEntry(*record);
  const Row target = *entry->asFound;

  std::string why;
  auto gauge = request.opened ? request.opened : OpenAdapter(request.gauge, &why);
  if (!gauge) return fail(why);
  for (const std::string& note : gauge->notes) err << "calrec: " << note << std::endl;

  GaugeControl gaugeControl(*gauge, request.appDir, err);
  GaugeContext& context = gaugeControl.context();
  auto stopped = [&](int signal) {
    err << "calrec: stopped by " << SignalText(signal) << std::endl;
    return ExitStatusOfSignal(signal);
  };

  // A signal while the control talks to the gauge lets the operation finish first; the
  // handlers are not there while calrec waits for the operator's answer.
  std::optional<Interruptions> interruptions;
  interruptions.emplace("calrec");
  {
    Interruptions::Busy busy;
    gaugeControl.StartUp();
    if (context.targetAddress != 0 && !gaugeControl.LeaveCalibrationMode().empty()) {
      return fail("the gauge was left in calibration mode after its start-up; nothing written");
    }
  }
  if (const int signal = interruptions->Caught(); signal != 0) return stopped(signal);
  if (gaugeControl.messages() > 0) return fail("the gauge's start-up reported a problem; nothing written");

  const Identity found{context.devicePiece, context.firmwarePiece, context.buildPiece, context.versionPiece};
  if (const std::string refused = RefuseIdentity(*record, found); !refused.empty()) return fail(refused);

  Gauge g = gaugeControl.gauge();
  {
    Interruptions::Busy busy;
    if (ReadCalibrationRow(g) != 0) return fail("cannot read row 0 from the gauge; nothing written");
  }
  if (const int signal = interruptions->Caught(); signal != 0) return stopped(signal);
  Row now{};
  std::copy_n(context.rowBuffer.begin(), now.size(), now.begin());
  const RowVerdict verdict = CheckRow(*record, now, target);
  if (verdict.kind == RowVerdict::Kind::Refuse) return fail(verdict.why);
  out << RowsText(now, target);
  if (verdict.kind == RowVerdict::Kind::NothingToWrite) {
    out << "row 0 already holds the as-found row; nothing to write" << std::endl;
    return 0;
  }
  if (!request.yes) {
    interruptions.reset();
    bool confirmed = false;
    if (request.confirm) {
      out << std::flush;
      confirmed = request.confirm(RowsText(now, target), ConfirmationQuestion(*record));
    } else {
      out << ConfirmationQuestion(*record) << " [y/N] " << std::flush;
      std::string answer;
      std::getline(in, answer);
      confirmed = answer == "y" || answer == "Y" || answer == "yes";
    }
    if (!confirmed) return fail("not confirmed; nothing written");
    interruptions.emplace("calrec");
  }

  RecordMeta meta = request.meta;
  meta.dut = record->meta.dut;
  meta.gauge = GaugeName(request.gauge);
  std::shared_ptr<RecordingSession> session;
  const Written written = WriteRecorded(gaugeControl, *gauge, store, meta, *record, *entry, found, target, out, session);
  if (const int signal = interruptions->Caught(); signal != 0) return stopped(signal);
  if (!session->failure().empty()) return fail(session->failure());
  if (!written.warning.empty()) return fail("the gauge may still be in calibration mode");
  if (!written.verified) return fail("the row read back from the gauge does not match the as-found row");
  return 0;
}

}  // namespace kv::calrec
