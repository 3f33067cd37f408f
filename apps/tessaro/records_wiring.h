// The window's calibration records: the recorder opened on the station's database, the run rules
// its newest records break said before the first pack, a failure that closes the panel, the
// message boxes recorded, and the Records dock read again once a record is stored.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "recorder.h"
#include "records/report/report.h"

class QDockWidget;
class QMessageBox;
class QWidget;

namespace kv {

class RecordsDock;
class StatusLine;

class RecordsWiring {
 public:
  struct Hooks {
    // A message in the status bar for `ms` milliseconds (0: until the next one).
    std::function<void(const QString& text, int ms)> note;
    // Closes the panel to the operator: no calibration reaches the gauge unrecorded.
    std::function<void()> closePanel;
  };

  RecordsWiring(QWidget* window, RecordsDock* dock, QDockWidget* dockWidget, StatusLine* status, Hooks hooks);
  ~RecordsWiring();
  RecordsWiring(const RecordsWiring&) = delete;
  RecordsWiring& operator=(const RecordsWiring&) = delete;

  // Opens the station's database when records are enabled; a database that cannot be opened
  // is said at once.
  void Open(const RecordsOptions& options);
  // None without records, or when they could not be opened.
  Recorder* recorder() const { return recorder_.get(); }
  // Why calibrations are kept from the gauge; empty when they are not.
  const QString& error() const { return error_; }

  // The records cannot be kept: said in a box and the status bar, and the panel is closed.
  void Failed(const QString& why);
  // A message box of the control's, into the running record.
  void MessageShown(const QMessageBox& box);
  // The records dock reads the database again once the recording thread has stored the latest.
  void RefreshSoon();

 private:
  // Says in the status bar and the Records dock which run rules the station's newest records break.
  void WarnOfDrift(const std::string& station, const std::vector<records::Drift>& drift);

  QWidget* window_;
  RecordsDock* dock_;
  QDockWidget* dockWidget_;
  StatusLine* status_;
  Hooks hooks_;
  std::unique_ptr<Recorder> recorder_;
  QString error_;
};

}  // namespace kv
