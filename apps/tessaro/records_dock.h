// The records dock: a station's calibration records (this station's file, another station file or
// the line's database), newest first, filtered by DUT, outcome and day; the selected record's
// constants before and after each calibration side by side; the control chart and histogram of
// each constant over the records shown with the figures of `calrec report` (and its limits file);
// a point's record opened with a click; export as CSV or JSONL (calrec's export); and the
// selected record's as-found row restored onto the window's gauge.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_reach.h"
#include "records/model/record.h"
#include "records/model/record_store.h"
#include "records/report/report.h"

class QAbstractAxis;
class QAction;
class QBoxLayout;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QXYSeries;

namespace kv {

// What a read of the records gives, made off the GUI thread.
struct RecordsReading;

class RecordsDock : public QWidget {
 public:
  explicit RecordsDock(QWidget* parent);
  ~RecordsDock() override;

  // The records and the station whose records are shown (empty: every station's); an empty
  // location: records are off. A location is a station's SQLite file or the line's database.
  void SetSource(std::string location, std::string station);
  const std::string& location() const { return location_; }
  // Reads the records again with the filters; keeps the selection when it is still shown. A
  // station's file (large, held by a writer, on a slow disk) and the line's database alike are
  // read on a thread of their own while the dock says "Reading …" or "Connecting to …" with a
  // Cancel button, so the window never waits for them. The selected record is read with the
  // list, or on its own when another one is chosen.
  void Refresh();
  // Whether a read of the records or of the selected record is under way.
  bool reading() const { return reading_; }
  // The reads of any dock still running on their threads (a dock that has gone drops their
  // results).
  static int ReadsUnderWay();
  // Forgets the read under way (its result, when it comes, is dropped).
  void CancelReading();
  // A DUT typed into the filter waits for the typing to pause before it is read.
  bool filterPending() const { return typingPause_.isActive(); }
  // A refresh once things are quiet: requests within a short while come to one, and none runs
  // while an operation of the window runs (its waits are the gauge's, not the database's).
  void RefreshSoon();
  // Whether an operation runs: restore is closed, and refreshes wait for its end.
  void SetOperationRunning(bool running);
  // Shows above the list that the station's newest records break run rules (one line each).
  void ShowDrift(const QString& station, const QStringList& lines);

  // The limits of `calrec report --limits`: their file, or none with an empty path. False with
  // *error (the file's line and what is wrong) when the file cannot be used; the limits stay.
  bool SetLimitsFile(const QString& path, QString* error);

  // What the control chart's x axis shows for each value.
  enum class XAxis { Sequence, Time, Dut };
  void SetXAxis(XAxis axis);

  // Opens the record of value `index` (in record order) of the figure shown: the same detail as
  // `calrec show`, in a window of its own, once it has been read off the GUI thread.
  void OpenValueRecord(std::size_t index);
  // The record detail window, once a record has been opened.
  QDialog* recordDetail() const { return detail_; }

  // File › Open records...: asks for a station file or a line database and shows its records.
  QAction* openAction() const { return openAction_; }
  void AskOpenRecords();

  // The window's restore of a record's as-found row onto its gauge; none: nothing to restore onto.
  void SetRestore(std::function<void(const records::Record&)> restore);

  enum class Format { Csv, Jsonl };
  // One row or object per calibration entry of the records the filters take, written off the
  // GUI thread; `done` gets "" once the file is written, else why not (the database or the file
  // cannot be used). Never called when the dock has gone meanwhile.
  void Export(const QString& file, Format format, std::function<void(const QString& error)> done);

  const std::vector<records::RecordSummary>& shown() const { return shown_; }
  const records::Report& report() const { return report_; }
  // The records the filters take.
  records::Filter CurrentFilter() const;

 private:
  // The dock's parts, top to bottom.
  QBoxLayout* BuildFilters();
  void BuildMessages(QBoxLayout* layout);
  QWidget* BuildList(QWidget* parent);
  QWidget* BuildDetailTabs(QWidget* parent);
  QWidget* BuildCharts(QWidget* parent);
  void ConnectFilters();

  void ShowSelected();
  std::optional<records::Record> SelectedRecord() const;
  void UpdateRestore();
  void AskRestore();
  void AskLimits();
  void NewCharts();
  // The figure chosen in the box: its figures, its text line, its control chart and histogram.
  void ShowFigure();
  const records::Figures* ChosenFigure() const;
  void ShowFigureText(const records::Figures& f);
  void DrawControlChart(const records::Figures& f);
  void DrawValues(const records::Figures& f);
  void DrawLevels(const records::Figures& f, double first, double last);
  void AddControlAxes(const records::Figures& f, double first, double last);
  void FitXLabels(const records::Figures& f, QAbstractAxis& x, qreal width) const;
  void DrawHistogram(const records::Figures& f);
  // The x of value `index` on the control chart, and the value nearest a clicked x.
  double XOf(const records::Figures& f, std::size_t index) const;
  std::size_t NearestValue(const records::Figures& f, double x) const;
  void AskExport(Format format);
  void ShowRecordDetail(const QString& title, const QString& text);
  // What a read hands the dock on the GUI thread.
  using ReadAnswer = std::function<void(RecordsDock&)>;
  // Runs `read` on a thread of its own; its answer reaches the dock while the dock lives and, when
  // `generation` is given, no later read of the same counter has begun. `read` owns all it uses.
  void ReadOffThread(std::uint64_t RecordsDock::*generation, std::function<ReadAnswer()> read);
  // A read of the records or of the selected record begins: the dock says so, with Cancel.
  void BeginReading(bool listing);
  void EndReading();
  void ReadSelected(const std::string& id);
  void ShowReading(RecordsReading reading);
  void ShowConstants(const records::Record& record);

  std::string location_;
  std::string station_;
  std::string homeLocation_;  // this station's own records, as first shown
  std::string homeStation_;
  std::vector<records::RecordSummary> shown_;
  records::Report report_;
  records::Limits limits_;
  QString limitsFile_;
  XAxis xAxis_ = XAxis::Sequence;
  bool operationRunning_ = false;
  bool refreshDue_ = false;
  QTimer refreshTimer_;
  std::function<void(const records::Record&)> restore_;
  QTimer typingPause_;       // a DUT filter is read once the typing pauses
  GuiReach reach_{this};     // where the reads' threads hand their answers
  bool reading_ = false;     // a read of the records or of the selected record is under way
  bool listing_ = false;     // that read is of the records (the selected one comes with them)
  std::uint64_t readingGeneration_ = 0;  // the read whose result is wanted
  std::uint64_t detailGeneration_ = 0;   // the record detail whose read is wanted
  QString listed_;           // what the dock says of the records shown
  QString selectedWanted_;   // the record to select once the read is back
  std::optional<records::Record> selectedRecord_;  // the selected record, read off the GUI thread
  QString selectedReadId_;  // which record that read was for
  QPushButton* cancel_ = nullptr;

  QLineEdit* dut_ = nullptr;
  QComboBox* outcome_ = nullptr;
  QCheckBox* dayOn_ = nullptr;
  QDateEdit* day_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* csv_ = nullptr;
  QPushButton* jsonl_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* drift_ = nullptr;
  QTableWidget* list_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QTableWidget* constants_ = nullptr;
  QComboBox* figure_ = nullptr;
  QComboBox* xChoice_ = nullptr;
  QPushButton* limitsButton_ = nullptr;
  QLabel* figureText_ = nullptr;
  QChartView* controlView_ = nullptr;
  QChartView* histogramView_ = nullptr;
  QChart* control_ = nullptr;  // the views' charts
  QChart* histogram_ = nullptr;
  QAction* openAction_ = nullptr;
  QDialog* detail_ = nullptr;
  QPlainTextEdit* detailText_ = nullptr;
};

}  // namespace kv
