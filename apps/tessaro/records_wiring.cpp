// The window's calibration records.
#include "records_wiring.h"

#include <QDockWidget>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <iostream>

#include "host_text.h"
#include "records/backend/open_record_store.h"
#include "records/report/station_drift.h"
#include "records_dock.h"
#include "status_line.h"

namespace kv {

namespace {

constexpr int kMessageMs = 8000;
const char* const kTitle = "Tessaro";

}  // namespace

RecordsWiring::RecordsWiring(QWidget* window, RecordsDock* dock, QDockWidget* dockWidget, StatusLine* status,
                             Hooks hooks)
    : window_(window), dock_(dock), dockWidget_(dockWidget), status_(status), hooks_(std::move(hooks)) {}

RecordsWiring::~RecordsWiring() = default;

void RecordsWiring::Open(const RecordsOptions& options) {
  if (!options.enabled) return;
  // Before this run's record exists: the run rules the station's newest records break.
  const std::string path = options.path.empty() ? records::DefaultRecordsPath() : options.path;
  const std::vector<records::Drift> drift = records::RecentDriftAt(path, options.meta.station, records::Now());
  recorder_ = Recorder::Open(options, &error_);
  if (!recorder_) {
    Failed(error_);
    return;
  }
  if (!drift.empty()) WarnOfDrift(options.meta.station, drift);
  dock_->SetSource(recorder_->path(), recorder_->meta().station);
  status_->SetRecordsOn(QString::fromStdString(recorder_->path()));
  recorder_->SetUploadNote([this](const QString& line) {
    std::cerr << "tessaro: " << line.toStdString() << '\n';
    hooks_.note(Capitalised(line), kMessageMs);
  });
}

void RecordsWiring::WarnOfDrift(const std::string& station, const std::vector<records::Drift>& drift) {
  QStringList lines;
  for (const records::Drift& d : drift) lines << QString::fromStdString(records::DriftText(d));
  const QString name = QString::fromStdString(station);
  status_->ShowDrift(lines.join(QLatin1Char('\n')));
  dock_->ShowDrift(name, lines);
  hooks_.note(QStringLiteral("Drift at station %1: %2. Check the bench before the next pack.")
                  .arg(name, lines.join(QStringLiteral("; "))),
              0);
  for (const QString& line : lines) std::cerr << "tessaro: drift: " << line.toStdString() << '\n';
}

void RecordsWiring::Failed(const QString& why) {
  // The first reason is kept: a later call with another `why` still closes the panel but reports
  // the earlier error.
  if (error_.isEmpty()) error_ = why;
  hooks_.closePanel();
  // The panel is closed on every call, even when the failure has already been reported and the
  // rest is skipped.
  if (!status_->SetRecordsFailed(error_)) return;  // said once
  const QString text = error_ + QStringLiteral(
                                    "\n\nA pack is not calibrated unrecorded: the panel is closed. Choose "
                                    "another database with --records PATH, or run with --no-records.");
  hooks_.note(error_, 0);
  std::cerr << "tessaro: " << error_.toStdString() << '\n';
  // The critical box is posted with a zero-delay timer so that Failed returns first, for example
  // back to Open, rather than blocking inside a modal loop.
  QTimer::singleShot(0, window_, [this, text] { QMessageBox::critical(window_, QString::fromUtf8(kTitle), text); });
}

void RecordsWiring::MessageShown(std::string_view text, std::string_view title, MessageIcon icon) {
  // Without a recorder (records off or failed to open), message boxes are not recorded.
  if (!recorder_) return;
  recorder_->MessageShown(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                          QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), icon);
}

void RecordsWiring::RefreshSoon() {
  // Once the recording thread has committed what the window recorded so far; the dock itself
  // holds the refresh while an operation runs and coalesces bursts.
  if (dockWidget_->isVisible() && recorder_) recorder_->WhenStored([dock = QPointer<RecordsDock>(dock_)] {
      if (dock) dock->RefreshSoon();
    });
}

}  // namespace kv
