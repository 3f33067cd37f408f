// The restore: the control's own start-up, row read and verified row write.
#include "restore.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "control/context_fields.h"
#include "control/nbcal.h"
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

  // The control on the gauge, as a front end would show it: identification and configuration.
  std::unique_ptr<VirtualClock> virtualClock;
  std::unique_ptr<RealTimeClock> realClock;
  Clock* clock = nullptr;
  ScanTimer* timer = nullptr;
  if (gauge->simulated) {
    virtualClock = std::make_unique<VirtualClock>(gauge->clockStart);
    clock = virtualClock.get();
    timer = virtualClock.get();
  } else {
    realClock = std::make_unique<RealTimeClock>();
    clock = realClock.get();
    timer = realClock.get();
  }
  ErrorStreamMessages messages(err, *gauge);
  FixedModuleLocation location(request.appDir + "/plugins");
  DynamicDefinitionLibrary definitions(location);
  GaugeContext context;
  auto control = std::make_unique<NBCal>(context, Platform{*clock, *timer, messages, location, definitions});
  // After each operation with the gauge: out of calibration mode, or said why not.
  // The warning said, empty when the gauge is out of calibration mode.
  auto leftInCalibrationMode = [&]() -> std::string_view {
    const CalibrationMode mode =
        LeaveCalibrationModeIfOn(*gauge->link, *clock, CalibrationModeToggleOf(ContextFields(context)));
    if (mode == CalibrationMode::Off) return {};
    err << "calrec: " << CalibrationModeWarning(mode) << std::endl;
    return CalibrationModeWarning(mode);
  };
  auto stopped = [&](int signal) {
    err << "calrec: stopped by " << SignalText(signal) << std::endl;
    return 128 + signal;
  };

  // A signal while the control talks to the gauge lets the operation finish first; the
  // handlers are not there while calrec waits for the operator's answer.
  std::optional<Interruptions> interruptions;
  interruptions.emplace("calrec");
  {
    Interruptions::Busy busy;
    control->AttachToHost(gauge->link);
    control->SetCheck("chkUpdates", 0);
    timer->Configure(false, kScanIntervalMs);
    if (context.targetAddress != 0 && !leftInCalibrationMode().empty()) {
      return fail("the gauge was left in calibration mode after its start-up; nothing written");
    }
  }
  if (const int signal = interruptions->Caught(); signal != 0) return stopped(signal);
  if (messages.count() > 0) return fail("the gauge's start-up reported a problem; nothing written");

  const Identity found{context.devicePiece, context.firmwarePiece, context.buildPiece, context.versionPiece};
  if (const std::string refused = RefuseIdentity(*record, found); !refused.empty()) return fail(refused);

  Gauge g{context, *clock, messages};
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

  // The restore is a record of its own; the link it writes through keeps as-found and as-left.
  RecordMeta meta = request.meta;
  meta.dut = record->meta.dut;
  meta.gauge = GaugeName(request.gauge);
  auto session = RecordingSession::Begin(store, meta);
  session->SetIdentity(found);
  context.hostLink = session->WrapLink(gauge->link);
  session->BeginEntry(EntryKind::Restore, {{"record", record->id}, {"entry", std::to_string(entry->seq)}}, {});
  bool written = false;
  std::string_view warning;
  {
    Interruptions::Busy busy;
    if (control->EnterCalibrationMode() == 0 && ReadCalibrationRow(g) == 0) {
      std::copy(target.begin(), target.end(), context.rowBuffer.begin());
      written = WriteCalibrationRow(g) == 0;
    }
    control->ExitCalibrationMode();
    warning = leftInCalibrationMode();
  }
  const bool leftOn = !warning.empty();
  if (leftOn) {
    session->MessageShown(warning, kDefaultMessageTitle, MessageIcon::Critical);
    session->LeftInCalibrationMode();
  }
  const bool verified = written && session->record().entries.back().asLeft == target;
  session->EndEntry(verified ? EntryResult::Done : EntryResult::Failed);
  session->Close(leftOn ? Outcome::Error : verified ? Outcome::Pass : Outcome::Fail);
  out << RecordLine(*session) << std::endl;
  if (const int signal = interruptions->Caught(); signal != 0) return stopped(signal);
  if (!session->failure().empty()) return fail(session->failure());
  if (leftOn) return fail("the gauge may still be in calibration mode");
  if (!verified) return fail("the row read back from the gauge does not match the as-found row");
  return 0;
}

}  // namespace kv::calrec
