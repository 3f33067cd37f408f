// The records dock: this station's calibration records, newest first, filtered by DUT, outcome
// and day; the selected record's constants before and after each calibration side by side; the
// control chart and histogram of each constant over the records shown (the figures of
// `calrec report`); export as CSV or JSONL (calrec's export).
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "records/model/record.h"
#include "records/model/record_store.h"
#include "records/report/report.h"

class QCheckBox;
class QChart;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace kv {

class RecordsDock : public QWidget {
 public:
  explicit RecordsDock(QWidget* parent);

  // The database and the station whose records are shown; an empty path: records are off.
  void SetSource(std::string path, std::string station);
  // Reads the records again with the filters; keeps the selection when it is still shown.
  void Refresh();
  // Shows above the list that the station's newest records break run rules (one line each).
  void ShowDrift(const QString& station, const QStringList& lines);

  enum class Format { Csv, Jsonl };
  // One row or object per calibration entry of the records the filters take. False with
  // *error when the database or the file cannot be used.
  bool Export(const QString& file, Format format, QString* error);

  const std::vector<records::RecordSummary>& shown() const { return shown_; }
  const records::Report& report() const { return report_; }
  // The records the filters take.
  records::Filter CurrentFilter() const;

 private:
  void ShowSelected();
  void ShowFigure();
  void AskExport(Format format);
  std::unique_ptr<records::RecordStore> OpenStore(QString* error) const;

  std::string path_;
  std::string station_;
  std::vector<records::RecordSummary> shown_;
  records::Report report_;

  QLineEdit* dut_ = nullptr;
  QComboBox* outcome_ = nullptr;
  QCheckBox* dayOn_ = nullptr;
  QDateEdit* day_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* drift_ = nullptr;
  QTableWidget* list_ = nullptr;
  QTableWidget* constants_ = nullptr;
  QComboBox* figure_ = nullptr;
  QLabel* figureText_ = nullptr;
  QChart* control_ = nullptr;
  QChart* histogram_ = nullptr;
};

}  // namespace kv
