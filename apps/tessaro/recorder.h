// Tessaro's calibration records: one record per start-up of the control on a gauge, kept from
// what the window already sees (its host link, the operation it announces, the message boxes),
// and uploaded to the line's database in the background when an upload location is set.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gauge/host_link.h"
#include "gui_reach.h"
#include "gauge/row_watch.h"
#include "platform/message_boxes.h"
#include "records/model/record.h"
#include "records/station/reference_register.h"

namespace kv {

class ControlInstance;

namespace records {
class RecordingSession;
class BackgroundUploader;
class StationStore;
}  // namespace records

struct RecordsOptions {
  bool enabled = false;
  std::string path;       // "" = the default ($XDG_DATA_HOME/kv61730cal/records.sqlite)
  std::string uploadUrl;  // "" = no upload
  records::RecordMeta meta;
};

class Recorder : public QObject {
 public:
  // Opens the database and begins the first record. Nothing, with *error saying why, when the
  // database cannot be opened or written: the window then keeps calibrations from the gauge.
  static std::unique_ptr<Recorder> Open(const RecordsOptions& options, QString* error);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The database's path, as messages name it.
  const std::string& path() const { return path_; }
  const records::RecordMeta& meta() const { return meta_; }

  // The link to attach `control` to: the record counts its transfers, and the control tells the
  // record of row 0, whose write waits until the running entry is on disk (and is vetoed when
  // the database has failed).
  std::shared_ptr<HostLink> Wrap(ControlInstance& control, std::shared_ptr<HostLink> link);
  // The watch of row 0 that Wrap gave the control (none before a record began).
  std::shared_ptr<RowWatch> RowWatcher() const;

  // A start-up is about to begin on the gauge: after an earlier start-up the record so far is
  // closed and the next begins (a new pack, another adapter). False, with failure() set, when
  // the next record cannot be begun.
  bool StartingUp();
  // The gauge the next record names (after a change of adapter).
  void SetGauge(std::string gauge);
  // The pack the next record names (the operator's Next pack).
  void SetDut(std::string dut);
  void StartedUp(const ControlInstance& control);
  // The station's register of references, read on the recorder's connection. Throws StoreError.
  std::vector<records::Reference> References();

  // Where each actual value box's text came from ("typed" or an instrument's line), for the
  // entries from now on.
  void SetActualSources(const std::vector<std::pair<std::string, std::string>>& sources);
  // A calibration button went down: its calibration may follow.
  void CalibrationPressed(std::string_view button);
  // The announced calibration has begun talking to the gauge: its entry begins, with the
  // operator's inputs and the measured values the panel shows.
  void CalibrationBegan(const ControlInstance& control);
  // The click of a calibration button has returned, so its calibration has ended. A click that
  // never reached the gauge (refused up front) gets its entry here, with its messages.
  void CalibrationClicked(const ControlInstance& control);
  // A message box shown; it joins the running calibration's entry (kept until the entry begins
  // when the calibration has not reached the gauge yet).
  void MessageShown(const QString& text, const QString& title, MessageIcon icon);

  // The gauge stayed in calibration mode after an operation: the message joins the running
  // calibration's entry, and the record closes `error`.
  void LeftInCalibrationMode(const std::string& text, const std::string& title);

  // Calls `done` on the GUI thread once what has been recorded so far is in the database (never,
  // once the recorder is gone).
  void WhenStored(std::function<void()> done);
  // Done once what has been recorded so far is in the database (a restore then reads the
  // record's last entry whole); it may be waited for on any thread.
  std::shared_future<void> Stored();

  // The as-found row of record `restoredId` is about to go back on the gauge, undoing this
  // record's calibrations: a `restore` entry naming it ends the record, which closes `none`
  // (nothing of it stays on the gauge), out of the yield. The next start-up begins the next.
  void UndoneByRestore(const std::string& restoredId);

  // Closes the record (at the window's close); the uploader gets a short while to send it.
  void Close();

  // Why the database failed; empty while it works.
  QString failure() const;
  const std::string& recordId() const;

  // One line per change in the upload's fortune, on the GUI thread (password masked).
  void SetUploadNote(std::function<void(const QString&)> note) { uploadNote_ = std::move(note); }

 private:
  explicit Recorder(const RecordsOptions& options);
  void BeginEntry(const ControlInstance& control);
  void NoteFailure(const std::string& why);

  // The recorder as the recording thread reaches it: cut when the recorder goes.
  GuiReach reach_{this};
  std::string path_;
  records::RecordMeta meta_;
  std::shared_ptr<records::StationStore> station_;
  std::shared_ptr<records::RecordingSession> session_;
  std::unique_ptr<records::BackgroundUploader> uploader_;
  std::function<void(const QString&)> uploadNote_;
  bool startedUp_ = false;
  bool metaChanged_ = false;  // the next record begins in a session of its own
  std::string button_;       // the calibration button last pressed
  bool pending_ = false;     // its click may still come
  bool entryBegun_ = false;  // its entry has begun
  struct Shown {
    std::string text;
    std::string title;
    MessageIcon icon;
  };
  std::vector<Shown> early_;  // messages of a calibration that has not begun its entry
  QString failure_;
};

}  // namespace kv
