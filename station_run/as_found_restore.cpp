// The restore of an as-found row: the control's own start-up, row read and verified row write.
#include "station_run/as_found_restore.h"

#include "control/context_fields.h"
#include "gauge/calibration_mode_check.h"
#include "records/model/constants.h"
#include "records/readout/restore_rules.h"
#include "records/recording/recording_session.h"

namespace kv::station_run {

using namespace kv::records;

namespace {

// The four identity pieces are read from the control's context fields in this order: device,
// firmware, build and version.
Identity IdentityOf(const ControlInstance& control) {
  const std::vector<ContextField> fields = control.ContextFields();
  return {ContextText(fields, "devicePiece"), ContextText(fields, "firmwarePiece"), ContextText(fields, "buildPiece"),
          ContextText(fields, "versionPiece")};
}

// Holds references to the run and to `tell`, and lives only for a single RestoreAsFound call.
class Restoring {
 public:
  Restoring(const AsFoundRestoreRun& run, const std::function<void(std::string_view)>& tell)
      : run_(run), tell_(tell) {}

  int Run(const Record& record, std::ostream& out);

 private:
  // Tells the reason, then gives exit status 1.
  int Fail(std::string_view why) const {
    tell_(why);
    return 1;
  }
  // Runs the step through withGauge when the front end gives one, and directly otherwise.
  void Step(const std::function<void()>& step) const {
    if (run_.withGauge) {
      run_.withGauge(step);
    } else {
      step();
    }
  }
  // Without a `stopped` callback there is never a status to stop with.
  std::optional<int> Stopped() const { return run_.stopped ? run_.stopped() : std::nullopt; }
  // Out of calibration mode, or said why not: the warning said, empty when it is out.
  std::string_view LeaveCalibrationMode() const {
    // Reads and leaves calibration mode through `run_.gauge`, the unrecorded link. The toggle
    // comes from the control's context fields.
    const CalibrationMode mode =
        LeaveCalibrationModeIfOn(*run_.gauge, run_.clock, CalibrationModeToggleOf(run_.control.ContextFields()));
    if (mode == CalibrationMode::Off) return {};
    tell_(CalibrationModeWarning(mode));
    return CalibrationModeWarning(mode);
  }
  int WriteRecorded(const Record& record, const Entry& entry, const Identity& found, std::ostream& out);

  const AsFoundRestoreRun& run_;
  const std::function<void(std::string_view)>& tell_;
};

int Restoring::Run(const Record& record, std::ostream& out) {
  const Entry* const entry = AsFoundEntry(record);
  // A record without an as-found entry is refused with RefuseRecord's reason.
  if (entry == nullptr) return Fail(RefuseRecord(record, std::nullopt));
  const Row target = *entry->asFound;

  if (run_.startUp) {
    bool leftOn = false;
    Step([&] {
      run_.control.AttachToHost(run_.controlLink);
      if (run_.startedUp) run_.startedUp();
      // A non-zero targetAddress after start-up is taken to mean the gauge answered; only then is
      // calibration mode checked.
      const bool answered = ContextNumber(run_.control.ContextFields(), "targetAddress") != 0;
      leftOn = answered && !LeaveCalibrationMode().empty();
    });
    if (leftOn) return Fail("the gauge was left in calibration mode after its start-up; nothing written");
    if (const auto status = Stopped()) return *status;
    // Any message box shown so far counts as a failed start-up.
    if (run_.messagesShown && run_.messagesShown() > 0) {
      return Fail("the gauge's start-up reported a problem; nothing written");
    }
  }

  const Identity found = IdentityOf(run_.control);
  // A non-empty string from RefuseIdentity is the reason for refusing.
  if (const std::string refused = RefuseIdentity(record, found); !refused.empty()) return Fail(refused);

  Row now{};
  bool read = false;
  Step([&] { read = run_.control.ReadCalibrationRow(now) == 0; });
  if (!read) return Fail("cannot read row 0 from the gauge; nothing written");
  if (const auto status = Stopped()) return *status;
  const RowVerdict verdict = CheckRow(record, now, target);
  if (verdict.kind == RowVerdict::Kind::Refuse) return Fail(verdict.why);
  // The rows are printed even when nothing is written.
  out << RowsText(now, target);
  if (verdict.kind == RowVerdict::Kind::NothingToWrite) {
    out << "row 0 already holds the as-found row; nothing to write" << std::endl;
    return 0;
  }
  // Flushed so the rows are out before `confirm` waits for the operator. Without `confirm`, the
  // write goes ahead unasked.
  out << std::flush;
  if (run_.confirm && !run_.confirm(RowsText(now, target), ConfirmationQuestion(record))) {
    return Fail("not confirmed; nothing written");
  }
  return WriteRecorded(record, *entry, found, out);
}

// The restore is a record of its own: an entry that names the record and entry it restores,
// with the row as found and as left; its line goes to `out`.
int Restoring::WriteRecorded(const Record& record, const Entry& entry, const Identity& found, std::ostream& out) {
  // The restore's own meta, with the device under test taken from the restored record.
  RecordMeta meta = run_.meta;
  meta.dut = record.meta.dut;
  const std::shared_ptr<RecordingSession> session = RecordingSession::Begin(run_.store, meta);
  session->SetIdentity(found);
  // The inner link is swapped for the session's wrapped gauge link, so the write's transfers are
  // recorded. It is swapped back after the step, whatever the write did.
  const std::shared_ptr<HostLink> before = run_.controlLink->innerLink();
  run_.controlLink->SetInner(session->WrapLink(run_.gauge));
  // While writing, the session hears of the rows; afterwards the front end's watch (or none) is
  // set back.
  run_.control.WatchRows(session->RowWatcher());
  session->BeginEntry(EntryKind::Restore, {{"record", record.id}, {"entry", std::to_string(entry.seq)}}, {});
  bool written = false;
  std::string_view warning;
  Step([&] {
    Row now{};
    // The write happens only when entering calibration mode and reading the row both return 0.
    // ExitCalibrationMode and the leave check run in every case.
    if (run_.control.EnterCalibrationMode() == 0 && run_.control.ReadCalibrationRow(now) == 0) {
      written = run_.control.WriteCalibrationRow(*entry.asFound) == 0;
    }
    run_.control.ExitCalibrationMode();
    warning = LeaveCalibrationMode();
  });
  run_.controlLink->SetInner(before);
  run_.control.WatchRows(run_.rowWatch);
  const bool leftOn = !warning.empty();
  if (leftOn) {
    session->MessageShown(warning, kDefaultMessageTitle, MessageIcon::Critical);
    session->LeftInCalibrationMode();
  }
  // Verified means the write returned 0 and the entry's recorded as-left row equals the as-found
  // row.
  const bool verified = written && session->record().entries.back().asLeft == *entry.asFound;
  session->EndEntry(verified ? EntryResult::Done : EntryResult::Failed);
  // Left in calibration mode closes as Error, ahead of Pass or Fail.
  session->Close(leftOn ? Outcome::Error : verified ? Outcome::Pass : Outcome::Fail);
  // The record line is printed before any status check, so it appears even when the run is stopped
  // or fails.
  out << RecordLine(*session) << std::endl;
  if (const auto status = Stopped()) return *status;
  // In order: a session failure, then calibration mode, then verification; the first one that
  // applies is the reason told.
  if (!session->failure().empty()) return Fail(session->failure());
  if (leftOn) return Fail("the gauge may still be in calibration mode");
  if (!verified) return Fail("the row read back from the gauge does not match the as-found row");
  return 0;
}

}  // namespace

int RestoreAsFound(const AsFoundRestoreRun& run, const Record& record, std::ostream& out,
                   const std::function<void(std::string_view)>& tell) {
  return Restoring(run, tell).Run(record, out);
}

}  // namespace kv::station_run
