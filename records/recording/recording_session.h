// What a front end plugs in to record a run: the record of one start-up of the control on
// a gauge, kept from what the host already owns.
//
//   auto session = RecordingSession::Open(path, meta);        // throws StoreError: do not start
//   MessageTap tap(printingBoxes);  tap.Attach(session);        // the seam the control gets
//   control->WatchRows(session->RowWatcher());                  // hears of row 0 from the control
//   control->AttachToHost(session->WrapLink(gauge));            // counts the transfers
//   session->StartedUp(*control);                               // identity pieces
//   session->Click(*control, "btnCalCCCounter");                // instead of control->Click
//   session->Verified(measurement);                             // verify results
//   session->Close();                                           // pass / fail / error
//
// The record is stored with the outcome `interrupted` before Open returns; a record that is
// never closed keeps it. An entry is stored when its calibration is clicked, again as soon as
// row 0 has been read (its as-found), and when the calibration ends; these writes run on the
// session's writer thread, during the control's waits. When the control announces a row write,
// the session waits until the entry with its as-found is on disk; when the store has failed,
// it vetoes the write (the control sends nothing) and failure() says why. Close waits for every write and throws StoreError if one failed.
// While a session records, its store is written from that thread only: use store() after Close.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/control_instance.h"
#include "gauge/host_link.h"
#include "gauge/row_watch.h"
#include "platform/message_boxes.h"
#include "records/station/commit_queue.h"
#include "records/model/record.h"
#include "records/model/record_store.h"

namespace kv::records {

class RecordingSession : public std::enable_shared_from_this<RecordingSession> {
 public:
  // Opens (or creates) the store at `path` ("" = DefaultRecordsPath()) and begins a record.
  static std::shared_ptr<RecordingSession> Open(const std::string& path, const RecordMeta& meta);
  // Begins a record in `store`.
  static std::shared_ptr<RecordingSession> Begin(std::shared_ptr<RecordStore> store, const RecordMeta& meta);

  // The host link to attach the control to: forwards every call to `gauge` and counts the
  // transfers (and the current a pack current calibration reads).
  std::shared_ptr<HostLink> WrapLink(std::shared_ptr<HostLink> gauge);
  // The row watch to give the control (WatchRows): row 0 as found and as left from the control's
  // own word, and its writes held until their entry is on disk. It holds the session weakly.
  std::shared_ptr<RowWatch> RowWatcher();

  // After start-up: the identity pieces the control found.
  void StartedUp(const ControlInstance& control);
  void SetIdentity(const Identity& identity);

  // Clicks a button through the control; a calibration button gets an entry around it.
  // `beforeEnd`, when given, runs after the click and before its entry ends (the front end's
  // calibration-mode check, whose message then joins the entry).
  bool Click(ControlInstance& control, std::string_view button, const std::function<void()>& beforeEnd = {});
  // The same in two halves, for a front end whose clicks come from elsewhere (a view).
  void CalibrationClicked(std::string_view button, const ControlInstance& control);
  void CalibrationEnded(const ControlInstance& control);

  // An entry of any kind (calrec's restore): begun with its inputs, ended with its result
  // (derived as for a calibration when not given: failed after a row write or a failed
  // transfer, refused otherwise).
  void BeginEntry(EntryKind kind, std::vector<NamedText> inputs, std::vector<NamedText> measured);
  void EndEntry(std::optional<EntryResult> result);

  // Where an actual value box's text came from, for the entries that use it from now on: "typed"
  // (every box's start) or the instrument reading that filled it. An entry keeps it beside the
  // box's value as the input "source BOX".
  void SetActualSource(std::string_view box, std::string source);

  // A message box shown; it joins the entry that is running, if any.
  void MessageShown(std::string_view text, std::string_view title, MessageIcon icon);
  // Calls `done` on the writer thread once every write posted before it has been made (or has
  // failed), so that a reader of the store then finds them.
  void AfterWrites(std::function<void()> done);
  // A verify measurement (its seq is given here).
  void Verified(Measurement measurement);
  // The gauge was still in calibration mode after an operation (or its status could not be
  // read) and the operator was told: the record closes `error`.
  void LeftInCalibrationMode() { leftInCalibrationMode_ = true; }
  // The load could not be switched off and the operator was told it may still be on: the record
  // closes `error`.
  void LoadMayBeOn() { loadMayBeOn_ = true; }
  // A step of the run failed (a refused or failed calibration step, a refused instrument reading,
  // a step line that is an error): a record that would pass, or hold nothing, closes `fail`.
  void StepFailed() { stepFailed_ = true; }

  // Ends the record: the outcome given, else `error` when no transfer ever reached the
  // gauge, the gauge was left in calibration mode or the load may be on, else `fail` when a step
  // failed, else as JudgeRun judges the entries and measurements (`pass`, `fail`, or `none` when
  // there are neither).
  // Closes an entry still open first. Returns the outcome stored.
  Outcome Close(std::optional<Outcome> outcome = std::nullopt);
  // Closes this record and begins the next with the same store and meta (a new start-up).
  void Restart();

  const Record& record() const { return record_; }
  const std::string& id() const { return record_.id; }
  bool closed() const { return closed_; }
  // Why the store could not take something the link saw; "" while all went well.
  std::string failure() const;
  RecordStore& store() { return *store_; }

  // What the control announces of row 0 (through the watch from RowWatcher).
  void RowFound(std::span<const std::uint8_t> bytes);
  bool RowWriting();  // false: the entry is not on disk, the row is not to be written
  void RowLeft(std::span<const std::uint8_t> bytes);
  // What the link reports (called by the link returned from WrapLink).
  void Transfer(HostCode code);
  void CurrentRead(std::int16_t milliamperes);  // a successful read of the current
  void VoltageRead();                           // a successful read of the voltage: a reading's first value
  void RawRead(std::int16_t raw);               // a raw block's value (the coulomb counter, in counts)

  RecordingSession(std::shared_ptr<RecordStore> store, const RecordMeta& meta);

 private:
  void BeginRecord();
  void SaveEntry();
  void Post(std::function<void(RecordStore&)> write);
  Entry* Running();
  // Sets a measured value of the running entry, read now, and the entry's `read at` with it.
  void Measured(Entry& entry, std::string_view name, std::string value);

  std::shared_ptr<RecordStore> store_;
  std::unique_ptr<CommitQueue> queue_;
  RecordMeta meta_;
  Record record_;
  bool closed_ = false;
  bool entryOpen_ = false;
  bool rowWritten_ = false;      // in the running entry
  bool transferFailed_ = false;  // in the running entry
  bool currentTaken_ = false;    // the running entry has its measured current from the gauge
  bool gaugeAnswered_ = false;   // any transfer of this record succeeded
  bool anyTransfer_ = false;
  bool leftInCalibrationMode_ = false;
  bool loadMayBeOn_ = false;
  bool stepFailed_ = false;
  bool dirty_ = false;  // the running entry has changed since it was last posted
  TimePoint valuesReadAt_ = 0;   // the latest reading of voltage and temperatures (0: none yet)
  TimePoint currentReadAt_ = 0;  // the latest reading of the current the panel shows
  std::map<std::string, std::string, std::less<>> actualSources_;  // box -> source; absent: typed
};

// The message-box seam a front end gives the control: shows every box through `inner` and
// tells the attached session.
class MessageTap : public MessageBoxes {
 public:
  explicit MessageTap(MessageBoxes& inner) : inner_(inner) {}
  void Attach(std::shared_ptr<RecordingSession> session) { session_ = std::move(session); }
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;
  using MessageBoxes::Show;

 private:
  MessageBoxes& inner_;
  std::shared_ptr<RecordingSession> session_;
};

// Beside an entry's measured values: when they were read (UTC, as the record's times).
inline constexpr std::string_view kReadAt = "read at";
// An offset entry's measured value: the coulomb counter's raw reading the calibration computed
// with (counts; the check for current flowing is made on it).
inline constexpr std::string_view kRawCounter = "raw counter";

// The done mark a calibration of `kind` shows when it succeeded ("" for a restore).
std::string_view DoneMarkOf(EntryKind kind);

// The line a front end prints at the end: "record <id> <outcome>".
std::string RecordLine(const RecordingSession& session);

}  // namespace kv::records
