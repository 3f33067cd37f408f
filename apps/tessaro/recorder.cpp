// Tessaro's calibration records.
#include "recorder.h"

#include <QMetaObject>
#include <future>

#include "control/control_instance.h"
#include "records/backend/open_record_store.h"
#include "records/recording/recording_session.h"
#include "station_run/recorded_link.h"
#if defined(KV_RECORDS_POSTGRESQL)
#include "records/line/uploader.h"
#endif

namespace kv {

namespace {
// After the last record, the uploader gets this long to send it before tessaro exits; what
// it has not sent waits on the station for the next run or `calrec sync`.
constexpr int kFinalUploadMs = 2000;
}  // namespace

#if !defined(KV_RECORDS_POSTGRESQL)
namespace records {
// Without libpq there is no uploader; the type only has to be complete for the unique_ptr.
class BackgroundUploader {};
}  // namespace records
#endif

// An empty options.path falls back to DefaultRecordsPath(); when that is empty too, Open reports
// it.
Recorder::Recorder(const RecordsOptions& options)
    : path_(options.path.empty() ? records::DefaultRecordsPath() : options.path), meta_(options.meta) {}

Recorder::~Recorder() {
  // Cut first so no work posted from the recording thread reaches the recorder from here on; the
  // uploader then gets kFinalUploadMs to send before it is destroyed.
  reach_.Cut();
#if defined(KV_RECORDS_POSTGRESQL)
  if (uploader_) uploader_->Drain(kFinalUploadMs);
#endif
  uploader_.reset();
}

// On failure nullptr is returned and *error is written, so callers must pass a valid error
// pointer.
std::unique_ptr<Recorder> Recorder::Open(const RecordsOptions& options, QString* error) {
  std::unique_ptr<Recorder> recorder(new Recorder(options));
  if (recorder->path_.empty()) {
    *error = QStringLiteral("Calibration records cannot be kept: neither XDG_DATA_HOME nor HOME is set "
                            "(choose a database with --records PATH).");
    return nullptr;
  }
  try {
    // One connection to the station's file for the window's life: the records, the register of
    // references and the upload queue.
    recorder->station_ = records::OpenStationFile(recorder->path_);
    // The first record begins here, which is why the first StartingUp() only marks startedUp_ and
    // closes nothing.
    recorder->session_ = records::RecordingSession::Begin(recorder->station_, recorder->meta_);
  } catch (const std::exception& e) {
    *error = QStringLiteral("Calibration records cannot be kept in %1: %2")
                 .arg(QString::fromStdString(recorder->path_), QString::fromStdString(e.what()));
    return nullptr;
  }
  if (!options.uploadUrl.empty()) {
#if defined(KV_RECORDS_POSTGRESQL)
    Recorder* self = recorder.get();
    // The note callback runs on the uploader's thread, so each line is queued with the recorder as
    // context and calls uploadNote_ on the recorder's thread.
    recorder->uploader_ = records::StartBackgroundUpload(
        recorder->station_, options.uploadUrl, [self](const std::string& line) {
          // From the uploader's thread: shown on the window's.
          QMetaObject::invokeMethod(
              self, [self, text = QString::fromStdString(line)] {
                if (self->uploadNote_) self->uploadNote_(text);
              },
              Qt::QueuedConnection);
        });
#else
    // Queued, not called now: uploadNote_ is still empty inside Open, and SetUploadNote can set it
    // before the event loop delivers this note.
    QMetaObject::invokeMethod(
        recorder.get(), [self = recorder.get()] {
          if (self->uploadNote_) {
            self->uploadNote_(QStringLiteral("Records are not uploaded: this tessaro was built without the line "
                                             "database (libpq); they wait on the station."));
          }
        },
        Qt::QueuedConnection);
#endif
  }
  return recorder;
}

std::shared_ptr<HostLink> Recorder::Wrap(ControlInstance& control, std::shared_ptr<HostLink> link) {
  return station_run::RecordedLink(control, session_, std::move(link));
}

std::shared_ptr<RowWatch> Recorder::RowWatcher() const { return session_ ? session_->RowWatcher() : nullptr; }

bool Recorder::StartingUp() {
  if (!startedUp_) {
    startedUp_ = true;
    return true;
  }
  // A calibration pressed in the old record, and its held messages, must not leak into the new
  // one.
  pending_ = false;
  entryBegun_ = false;
  early_.clear();
  try {
    // A changed DUT or gauge needs a new session with the new meta; otherwise the same session
    // restarts. Either failure is kept and reported as false.
    if (metaChanged_) {
      session_->Close();
      session_ = records::RecordingSession::Begin(station_, meta_);
      metaChanged_ = false;
    } else {
      session_->Restart();
    }
  } catch (const std::exception& e) {
    NoteFailure(e.what());
    return false;
  }
#if defined(KV_RECORDS_POSTGRESQL)
  if (uploader_) uploader_->Notify();
#endif
  return true;
}

void Recorder::SetDut(std::string dut) {
  // Setting the same DUT again leaves metaChanged_ alone, so the next start-up restarts the
  // session instead of beginning a new one.
  if (dut == meta_.dut) return;
  meta_.dut = std::move(dut);
  metaChanged_ = true;
}

void Recorder::SetGauge(std::string gauge) {
  if (gauge == meta_.gauge) return;
  meta_.gauge = std::move(gauge);
  metaChanged_ = true;
}

void Recorder::StartedUp(const ControlInstance& control) { session_->StartedUp(control); }

std::vector<records::Reference> Recorder::References() { return station_->References(); }

void Recorder::SetActualSources(const std::vector<std::pair<std::string, std::string>>& sources) {
  for (const auto& [box, source] : sources) session_->SetActualSource(box, source);
}

void Recorder::CalibrationPressed(std::string_view button) {
  // entryBegun_ is true only while a calibration's entry is open.
  if (entryBegun_) return;  // a press while a calibration runs changes nothing
  button_ = std::string(button);
  pending_ = true;
  // Messages held for an earlier press that never clicked are dropped.
  early_.clear();
}

void Recorder::BeginEntry(const ControlInstance& control) {
  session_->CalibrationClicked(button_, control);
  entryBegun_ = true;
  // The messages held before the entry began are replayed into it in the order they were shown.
  for (const Shown& shown : early_) session_->MessageShown(shown.text, shown.title, shown.icon);
  early_.clear();
}

void Recorder::CalibrationBegan(const ControlInstance& control) {
  if (pending_ && !entryBegun_) BeginEntry(control);
}

// Traced: press sets pending_; if the calibration reaches the gauge, CalibrationBegan opens the
// entry and later messages go straight in; here it ends. A press refused up front skips
// CalibrationBegan, so the entry opens here with its held messages and ends at once.
void Recorder::CalibrationClicked(const ControlInstance& control) {
  if (!pending_) return;
  if (!entryBegun_) BeginEntry(control);
  session_->CalibrationEnded(control);
  pending_ = false;
  entryBegun_ = false;
  // A failure the session reports while ending the entry is kept.
  if (const std::string why = session_->failure(); !why.empty()) NoteFailure(why);
}

// A box shown with no calibration pressed is not recorded.
void Recorder::MessageShown(const QString& text, const QString& title, MessageIcon icon) {
  if (entryBegun_) {
    session_->MessageShown(text.toStdString(), title.toStdString(), icon);
  } else if (pending_) {
    early_.push_back({text.toStdString(), title.toStdString(), icon});
  }
}

void Recorder::LeftInCalibrationMode(const std::string& text, const std::string& title) {
  // Goes through MessageShown, so the critical message joins the entry, or the held list while
  // only pending, before the session is marked.
  MessageShown(QString::fromStdString(text), QString::fromStdString(title), MessageIcon::Critical);
  session_->LeftInCalibrationMode();
}

void Recorder::WhenStored(std::function<void()> done) {
  if (!session_) return;
  // The lambda holds its own copy of reach_; once the destructor cuts it, done is no longer run.
  session_->AfterWrites([reach = reach_, done = std::move(done)] {
    // On the recording thread: queued to the GUI thread while the recorder lives.
    reach.Post([done](QObject&) { done(); });
  });
}

std::shared_future<void> Recorder::Stored() {
  auto stored = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = stored->get_future().share();
  if (session_) {
    session_->AfterWrites([stored] { stored->set_value(); });
  } else {
    // With no session nothing is outstanding, so the future is ready at once.
    stored->set_value();
  }
  return done;
}

void Recorder::UndoneByRestore(const std::string& restoredId) {
  // A closed record is not reopened to note the restore.
  if (session_->closed()) return;
  pending_ = false;
  entryBegun_ = false;
  try {
    session_->BeginEntry(records::EntryKind::Restore, {{"record", restoredId}, {"undone", "as-found restore follows"}}, {});
    session_->EndEntry(records::EntryResult::Done);
    session_->Close(records::Outcome::None);
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  }
#if defined(KV_RECORDS_POSTGRESQL)
  if (uploader_) uploader_->Notify();
#endif
}

void Recorder::Close() {
  // A second Close does nothing.
  if (session_->closed()) return;
  try {
    session_->Close();
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  }
#if defined(KV_RECORDS_POSTGRESQL)
  if (uploader_) uploader_->Notify();
#endif
}

void Recorder::NoteFailure(const std::string& why) {
  // Only the first failure is kept; later ones, often consequences of it, do not replace it.
  if (failure_.isEmpty()) failure_ = QString::fromStdString(why);
}

QString Recorder::failure() const {
  // The recorder's own failure is shown before the session's.
  if (!failure_.isEmpty()) return failure_;
  return QString::fromStdString(session_->failure());
}

const std::string& Recorder::recordId() const { return session_->id(); }

}  // namespace kv
