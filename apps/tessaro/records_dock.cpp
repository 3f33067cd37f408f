// The records dock.
#include "records_dock.h"

#include <QAction>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetrics>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host_dialogs.h"
#include "records/backend/open_record_store.h"
#include "records/model/constants.h"
#include "records/model/record_location.h"
#include "records/readout/listing.h"
#include "records/station/writer_lock.h"

namespace kv {

namespace {

using records::Outcome;

constexpr std::size_t kMaxPoints = 200;  // dots on each value up to this many
// Requests for a refresh within this while come to one; the recording thread commits within
// milliseconds of an operation's end.
constexpr int kRefreshDelayMs = 500;
// A DUT filter is read once the typing has paused this long.
constexpr int kTypingPauseMs = 400;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Figure(double value) { return Q(records::FigureNumber(value)); }

QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

QLineSeries* Level(double value, double from, double to, const QString& name, const QPen& pen) {
  auto* line = new QLineSeries;
  line->setName(name);
  line->append(from, value);
  line->append(to, value);
  line->setPen(pen);
  return line;
}

void AttachAll(QChart* chart, QAbstractAxis* x, QAbstractAxis* y) {
  for (QAbstractSeries* series : chart->series()) {
    series->attachAxis(x);
    series->attachAxis(y);
  }
}

// Only the named lines are in the legend: the values themselves are the chart.
void HideFromLegend(QChart* chart, QAbstractSeries* series) {
  for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

QPen LevelPen(records::ChartLevel::Kind kind) {
  switch (kind) {
    case records::ChartLevel::Kind::Centre: return QPen(Qt::darkGreen, 1.5);
    case records::ChartLevel::Kind::ControlLimit: return QPen(Qt::darkYellow, 1, Qt::DashLine);
    case records::ChartLevel::Kind::SpecLimit: break;
  }
  return QPen(Qt::red, 1.5);
}

// The legend's name of a line, as calrec's page labels it (its value at the figure's resolution,
// with the unit); the centre line is the mean.
QString LevelName(const records::ChartLevel& level, const records::Figures& f) {
  const std::string text = records::LevelText(level, f);
  if (level.kind != records::ChartLevel::Kind::Centre) return Q(text);
  return QStringLiteral("mean") + Q(text.substr(level.label.size()));
}

}  // namespace

struct RecordsReading {
  std::vector<records::RecordSummary> shown;
  std::vector<bool> inProgress;  // a record still being written by a running front end
  records::Report report;
  std::optional<records::Record> selected;  // read with the list
  QString selectedId;
  QString error;
};

namespace {

std::atomic<int> readsUnderWay{0};

// The records at `location` opened for reading, or none with *error saying why; on any thread.
std::unique_ptr<records::RecordStore> OpenForReading(const std::string& location, QString* error) {
  if (location.empty()) {
    *error = QStringLiteral("Records are off.");
    return nullptr;
  }
  if (!records::IsLineDatabaseLocation(location) && !QFileInfo::exists(QString::fromStdString(location))) {
    *error = QStringLiteral("No records yet in %1.").arg(QString::fromStdString(location));
    return nullptr;
  }
  try {
    return records::OpenRecordStore(location, records::OpenMode::Read);
  } catch (const std::exception& e) {
    *error = QString::fromStdString(e.what());
    return nullptr;
  }
}

// Record `id` as stored at `location`, or none with *error saying why (empty when it is gone).
std::optional<records::Record> LoadRecord(const std::string& location, const std::string& id, QString* error) {
  auto store = OpenForReading(location, error);
  if (!store) return std::nullopt;
  try {
    return store->Load(id);
  } catch (const std::exception& e) {
    *error = QString::fromStdString(e.what());
    return std::nullopt;
  }
}

// A record (or its summary) at a station's file that a running front end is still writing:
// `calrec show` calls it open, the list "in progress".
template <typename RecordLike>
bool StillWritten(const std::string& location, const RecordLike& r) {
  return r.outcome == Outcome::Interrupted && r.ended == 0 && !records::IsLineDatabaseLocation(location) &&
         records::RecordWriterAlive(location, r.id);
}

// The entries of the records `filter` takes, written to `file` as CSV or JSONL; "" when written.
QString ExportRecords(const std::string& location, const records::Filter& filter, const QString& file,
                      RecordsDock::Format format) {
  QString error;
  auto store = OpenForReading(location, &error);
  if (!store) return error;
  std::ofstream out(file.toStdString());
  if (!out) return QStringLiteral("Cannot write %1.").arg(file);
  try {
    if (format == RecordsDock::Format::Csv) {
      records::ExportCsv(out, *store, filter);
    } else {
      records::ExportJsonl(out, *store, filter);
    }
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
  out.flush();
  if (!out) return QStringLiteral("Cannot write %1.").arg(file);
  return {};
}

}  // namespace

RecordsDock::RecordsDock(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("records"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(BuildFilters());
  BuildMessages(layout);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(BuildList(split));
  split->addWidget(BuildDetailTabs(split));
  layout->addWidget(split, 1);
  ConnectFilters();

  openAction_ = new QAction(QStringLiteral("Open &records..."), this);
  openAction_->setObjectName(QStringLiteral("openRecords"));
  connect(openAction_, &QAction::triggered, this, &RecordsDock::AskOpenRecords);
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(kRefreshDelayMs);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] {
    if (!operationRunning_) Refresh();  // else the operation's end brings it
  });
  typingPause_.setSingleShot(true);
  typingPause_.setInterval(kTypingPauseMs);
  connect(&typingPause_, &QTimer::timeout, this, &RecordsDock::Refresh);
  message_->setText(QStringLiteral("Records are off."));
  UpdateRestore();
}

RecordsDock::~RecordsDock() { reach_.Cut(); }

int RecordsDock::ReadsUnderWay() { return readsUnderWay.load(); }

QBoxLayout* RecordsDock::BuildFilters() {
  auto* filters = new QHBoxLayout;
  dut_ = new QLineEdit(this);
  dut_->setObjectName(QStringLiteral("dutFilter"));
  dut_->setPlaceholderText(QStringLiteral("DUT"));
  dut_->setClearButtonEnabled(true);
  outcome_ = new QComboBox(this);
  outcome_->setObjectName(QStringLiteral("outcomeFilter"));
  outcome_->addItem(QStringLiteral("any outcome"));
  for (const Outcome o : {Outcome::Pass, Outcome::Fail, Outcome::Error, Outcome::Interrupted, Outcome::None})
    outcome_->addItem(Q(records::Name(o)));
  dayOn_ = new QCheckBox(QStringLiteral("Day (UTC)"), this);
  dayOn_->setObjectName(QStringLiteral("dayFilterOn"));
  day_ = new QDateEdit(QDate::currentDate(), this);
  day_->setObjectName(QStringLiteral("dayFilter"));
  day_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  day_->setCalendarPopup(true);
  day_->setEnabled(false);
  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  csv_ = new QPushButton(QStringLiteral("Export CSV..."), this);
  jsonl_ = new QPushButton(QStringLiteral("Export JSONL..."), this);
  filters->addWidget(dut_, 2);
  filters->addWidget(outcome_);
  filters->addWidget(dayOn_);
  filters->addWidget(day_);
  filters->addWidget(refresh_);
  filters->addStretch(1);
  filters->addWidget(csv_);
  filters->addWidget(jsonl_);
  return filters;
}

void RecordsDock::BuildMessages(QBoxLayout* layout) {
  auto* line = new QHBoxLayout;
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("recordsMessage"));
  // A long connection error wraps instead of widening the dock.
  message_->setWordWrap(true);
  message_->setMinimumWidth(1);
  line->addWidget(message_, 1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelReading"));
  cancel_->hide();
  connect(cancel_, &QPushButton::clicked, this, &RecordsDock::CancelReading);
  line->addWidget(cancel_);
  layout->addLayout(line);
  drift_ = new QLabel(this);
  drift_->setObjectName(QStringLiteral("driftWarning"));
  drift_->setWordWrap(true);
  drift_->setStyleSheet(QStringLiteral("color: #b00"));
  drift_->hide();
  layout->addWidget(drift_);
}

// The records, one a row, and beneath them what can be done with the selected one.
QWidget* RecordsDock::BuildList(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new QTableWidget(0, 6, box);
  list_->setTabKeyNavigation(false);  // Tab leaves the table, as everywhere else in the window
  list_->setObjectName(QStringLiteral("recordList"));
  list_->setHorizontalHeaderLabels({QStringLiteral("Started (UTC)"), QStringLiteral("Outcome"), QStringLiteral("DUT"),
                                    QStringLiteral("Operator"), QStringLiteral("Gauge"), QStringLiteral("Entries")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  layout->addWidget(list_, 1);
  restoreButton_ = new QPushButton(QStringLiteral("Restore as-found..."), box);
  restoreButton_->setObjectName(QStringLiteral("restoreAsFound"));
  auto* restoreAction = new QAction(QStringLiteral("Restore as-found..."), list_);
  list_->addAction(restoreAction);
  connect(restoreAction, &QAction::triggered, this, &RecordsDock::AskRestore);
  connect(restoreButton_, &QPushButton::clicked, this, &RecordsDock::AskRestore);
  auto* row = new QHBoxLayout;
  row->addWidget(restoreButton_);
  row->addStretch(1);
  layout->addLayout(row);
  return box;
}

QWidget* RecordsDock::BuildDetailTabs(QWidget* parent) {
  auto* tabs = new QTabWidget(parent);
  tabs->setObjectName(QStringLiteral("recordTabs"));
  constants_ = new QTableWidget(0, 4, tabs);
  constants_->setTabKeyNavigation(false);
  constants_->setObjectName(QStringLiteral("constantsTable"));
  constants_->setHorizontalHeaderLabels(
      {QStringLiteral("Calibration"), QStringLiteral("Constant"), QStringLiteral("Before"), QStringLiteral("After")});
  constants_->verticalHeader()->hide();
  constants_->horizontalHeader()->setStretchLastSection(true);
  tabs->addTab(constants_, QStringLiteral("Constants"));
  tabs->addTab(BuildCharts(tabs), QStringLiteral("Charts"));
  return tabs;
}

// The figure's choice, what its x axis shows and its limits above its two charts.
QWidget* RecordsDock::BuildCharts(QWidget* parent) {
  auto* charts = new QWidget(parent);
  auto* layout = new QVBoxLayout(charts);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* figureRow = new QHBoxLayout;
  figure_ = new QComboBox(charts);
  figure_->setObjectName(QStringLiteral("figureChoice"));
  xChoice_ = new QComboBox(charts);
  xChoice_->setObjectName(QStringLiteral("xAxisChoice"));
  xChoice_->addItem(QStringLiteral("x: record sequence"));
  xChoice_->addItem(QStringLiteral("x: time"));
  xChoice_->addItem(QStringLiteral("x: DUT"));
  limitsButton_ = new QPushButton(QStringLiteral("Limits..."), charts);
  limitsButton_->setObjectName(QStringLiteral("limitsFile"));
  limitsButton_->setToolTip(QStringLiteral("A limits file as calrec report --limits takes"));
  figureText_ = new QLabel(charts);
  figureText_->setObjectName(QStringLiteral("figureText"));
  figureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  figureRow->addWidget(figure_);
  figureRow->addWidget(xChoice_);
  figureRow->addWidget(limitsButton_);
  figureRow->addStretch(1);
  layout->addLayout(figureRow);
  figureText_->setWordWrap(true);
  layout->addWidget(figureText_);

  auto* pictures = new QHBoxLayout;
  controlView_ = new QChartView(charts);
  controlView_->setObjectName(QStringLiteral("controlChartView"));
  histogramView_ = new QChartView(charts);
  histogramView_->setObjectName(QStringLiteral("histogramView"));
  for (QChartView* view : {controlView_, histogramView_}) {
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(240, 180);
    pictures->addWidget(view, view == controlView_ ? 3 : 2);
  }
  NewCharts();
  layout->addLayout(pictures, 1);
  return charts;
}

void RecordsDock::ConnectFilters() {
  connect(dut_, &QLineEdit::textChanged, this, [this] { typingPause_.start(); });
  connect(outcome_, &QComboBox::currentIndexChanged, this, &RecordsDock::Refresh);
  connect(dayOn_, &QCheckBox::toggled, this, [this](bool on) {
    day_->setEnabled(on);
    Refresh();
  });
  connect(day_, &QDateEdit::dateChanged, this, &RecordsDock::Refresh);
  connect(refresh_, &QPushButton::clicked, this, &RecordsDock::Refresh);
  connect(csv_, &QPushButton::clicked, this, [this] { AskExport(Format::Csv); });
  connect(jsonl_, &QPushButton::clicked, this, [this] { AskExport(Format::Jsonl); });
  connect(list_, &QTableWidget::itemSelectionChanged, this, &RecordsDock::ShowSelected);
  connect(figure_, &QComboBox::currentIndexChanged, this, &RecordsDock::ShowFigure);
  connect(xChoice_, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetXAxis(static_cast<XAxis>(std::clamp(index, 0, 2))); });
  connect(limitsButton_, &QPushButton::clicked, this, &RecordsDock::AskLimits);
}

void RecordsDock::SetSource(std::string location, std::string station) {
  location_ = std::move(location);
  station_ = std::move(station);
  // The first location is this station's own: Open records… can go back to it.
  if (homeLocation_.empty() && !location_.empty()) {
    homeLocation_ = location_;
    homeStation_ = station_;
  }
  // Nothing of the last location stays while the new one is read.
  selectedWanted_.clear();
  ShowReading({});
  Refresh();
}

void RecordsDock::RefreshSoon() {
  refreshDue_ = true;
  if (!operationRunning_) refreshTimer_.start();  // a later request starts the wait again
}

void RecordsDock::SetOperationRunning(bool running) {
  if (running == operationRunning_) return;
  operationRunning_ = running;
  if (running) {
    refreshTimer_.stop();
  } else if (refreshDue_) {
    refreshTimer_.start();
  }
  UpdateRestore();
}

records::Filter RecordsDock::CurrentFilter() const {
  records::Filter filter;
  if (!station_.empty()) filter.station = station_;
  // Part of a DUT finds it: "PK-00" lists PK-001 and PK-002.
  if (!dut_->text().trimmed().isEmpty()) filter.dutPart = dut_->text().trimmed().toStdString();
  if (outcome_->currentIndex() > 0) filter.outcome = records::ParseOutcome(outcome_->currentText().toStdString());
  if (dayOn_->isChecked()) {
    filter.since = records::ParseTime(day_->date().toString(Qt::ISODate).toStdString());
    filter.until = records::ParseTime(day_->date().addDays(1).toString(Qt::ISODate).toStdString());
  }
  return filter;
}

void RecordsDock::ShowDrift(const QString& station, const QStringList& lines) {
  drift_->setText(QStringLiteral("Drift at station %1: check the bench before the next pack.\n%2")
                      .arg(station, lines.join(QLatin1Char('\n'))));
  drift_->show();
}


namespace {

// The records the filter takes, their figures and the record to select; on any thread: it
// touches no widget.
RecordsReading ReadRecords(const std::string& location, const records::Filter& filter,
                           const records::Limits& limits, const QString& wanted) {
  RecordsReading reading;
  auto store = OpenForReading(location, &reading.error);
  if (!store) return reading;
  try {
    reading.shown = store->List(filter);
    reading.report = records::BuildReport(*store, filter, records::GroupBy::None, limits);
    for (const records::RecordSummary& r : reading.shown) reading.inProgress.push_back(StillWritten(location, r));
    if (!reading.shown.empty()) {
      auto chosen = std::find_if(reading.shown.begin(), reading.shown.end(),
                                 [&](const records::RecordSummary& r) { return Q(r.id) == wanted; });
      if (chosen == reading.shown.end()) chosen = reading.shown.begin();
      reading.selectedId = Q(chosen->id);
      reading.selected = store->Load(chosen->id);
    }
  } catch (const std::exception& e) {
    reading.shown.clear();
    reading.inProgress.clear();
    reading.report = {};
    reading.selected.reset();
    reading.error = QString::fromStdString(e.what());
  }
  return reading;
}

}  // namespace

void RecordsDock::ReadOffThread(std::uint64_t RecordsDock::*generation, std::function<ReadAnswer()> read) {
  const std::uint64_t wanted = generation != nullptr ? ++(this->*generation) : 0;
  ++readsUnderWay;
  std::thread([reach = reach_, generation, wanted, read = std::move(read)] {
    ReadAnswer answer;
    try {
      answer = read();
    } catch (const std::exception& e) {
      // The reads say their store's errors in their answers; anything else ends the read too.
      answer = [why = QString::fromStdString(e.what())](RecordsDock& dock) {
        dock.EndReading();
        OpenHostBox(&dock, QMessageBox::Warning, QStringLiteral("Records"), why);
      };
    }
    reach.Post([generation, wanted, answer = std::move(answer)](QObject& owner) {
      auto& dock = static_cast<RecordsDock&>(owner);
      if (generation == nullptr || dock.*generation == wanted) answer(dock);
    });
    --readsUnderWay;
  }).detach();
}

void RecordsDock::BeginReading(bool listing) {
  reading_ = true;
  listing_ = listing;
  const QString where = Q(records::PrintableLocation(location_));
  message_->setText(records::IsLineDatabaseLocation(location_) ? QStringLiteral("Connecting to %1\u2026").arg(where)
                                                               : QStringLiteral("Reading %1\u2026").arg(where));
  cancel_->show();
}

void RecordsDock::EndReading() {
  reading_ = false;
  listing_ = false;
  cancel_->hide();
}

void RecordsDock::Refresh() {
  refreshDue_ = false;
  refreshTimer_.stop();
  typingPause_.stop();
  // A record chosen while the last read ran is the one wanted.
  const int row = list_->currentRow();
  if (row >= 0 && row < static_cast<int>(shown_.size())) selectedWanted_ = Q(shown_[static_cast<std::size_t>(row)].id);
  if (location_.empty()) {
    ++readingGeneration_;  // a read under way is no longer wanted
    EndReading();
    RecordsReading off;
    off.error = QStringLiteral("Records are off.");
    ShowReading(std::move(off));
    return;
  }
  // However long the file or the database takes (or if it never answers), the read runs on a
  // thread of its own and the dock shows its result when it comes, if it is still the one wanted.
  BeginReading(true);
  ReadOffThread(&RecordsDock::readingGeneration_,
                [location = location_, filter = CurrentFilter(), limits = limits_, selected = selectedWanted_] {
                  return ReadAnswer(
                      [reading = ReadRecords(location, filter, limits, selected)](RecordsDock& dock) mutable {
                        dock.EndReading();
                        dock.ShowReading(std::move(reading));
                      });
                });
}

// Another record chosen: it alone is read, off the GUI thread.
void RecordsDock::ReadSelected(const std::string& id) {
  BeginReading(false);
  ReadOffThread(&RecordsDock::readingGeneration_, [location = location_, id] {
    QString error;
    std::optional<records::Record> record = LoadRecord(location, id, &error);
    if (!record && error.isEmpty()) error = QStringLiteral("Record %1 is no longer there.").arg(Q(id));
    return ReadAnswer([id = Q(id), record = std::move(record), error](RecordsDock& dock) {
      dock.EndReading();
      dock.message_->setText(error.isEmpty() ? dock.listed_ : error);
      dock.selectedRecord_ = record;
      dock.selectedReadId_ = id;
      dock.ShowSelected();
    });
  });
}

void RecordsDock::CancelReading() {
  if (!reading_) return;
  ++readingGeneration_;
  EndReading();
  message_->setText(QStringLiteral("Not read: cancelled while %1 %2. Refresh tries again.")
                        .arg(records::IsLineDatabaseLocation(location_) ? QStringLiteral("connecting to")
                                                                        : QStringLiteral("reading"),
                             Q(records::PrintableLocation(location_))));
}

void RecordsDock::ShowReading(RecordsReading reading) {
  shown_ = std::move(reading.shown);
  report_ = std::move(reading.report);
  selectedRecord_ = std::move(reading.selected);
  selectedReadId_ = reading.selectedId;
  QString error = reading.error;
  const QString selected = selectedWanted_;
  const QSignalBlocker block(list_);
  list_->setRowCount(static_cast<int>(shown_.size()));
  int reselect = -1;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const records::RecordSummary& r = shown_[i];
    const int row = static_cast<int>(i);
    list_->setItem(row, 0, Cell(Q(records::FormatTime(r.started))));
    const bool inProgress = i < reading.inProgress.size() && reading.inProgress[i];
    list_->setItem(row, 1, Cell(inProgress ? QStringLiteral("in progress") : Q(records::Name(r.outcome))));
    list_->setItem(row, 2, Cell(Q(r.meta.dut)));
    list_->setItem(row, 3, Cell(Q(r.meta.operator_)));
    list_->setItem(row, 4, Cell(Q(r.meta.gauge)));
    list_->setItem(row, 5, Cell(QString::number(r.entries)));
    if (Q(r.id) == selected) reselect = row;
  }
  list_->resizeColumnsToContents();
  if (!error.isEmpty()) {
    listed_ = error;
  } else {
    const records::Group* all = report_.groups.empty() ? nullptr : &report_.groups.front();
    const QString whose = station_.empty() ? QStringLiteral("in %1").arg(Q(records::PrintableLocation(location_)))
                                           : QStringLiteral("of station %1").arg(Q(station_));
    listed_ = QStringLiteral("%1 %2 %3%4")
                  .arg(shown_.size())
                  .arg(shown_.size() == 1 ? QStringLiteral("record") : QStringLiteral("records"))
                  .arg(whose)
                  .arg(all != nullptr && all->records > 0
                           ? QStringLiteral(", yield %1 %").arg(all->yield() * 100.0, 0, 'f', 1)
                           : QString());
  }
  message_->setText(listed_);
  list_->setCurrentCell(reselect >= 0 ? reselect : (shown_.empty() ? -1 : 0), 0);
  ShowSelected();

  const QString figure = figure_->currentText();
  const QSignalBlocker blockFigure(figure_);
  figure_->clear();
  if (!report_.groups.empty()) {
    for (const records::Figures& f : report_.groups.front().figures)
      if (f.n() > 0) figure_->addItem(Q(f.name));
  }
  const int again = figure_->findText(figure);
  figure_->setCurrentIndex(again >= 0 ? again : 0);
  ShowFigure();
}

// The selected record once it has been read; never read here.
std::optional<records::Record> RecordsDock::SelectedRecord() const {
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size())) return std::nullopt;
  if (selectedRecord_ && selectedRecord_->id == shown_[static_cast<std::size_t>(row)].id) return selectedRecord_;
  return std::nullopt;
}

void RecordsDock::ShowSelected() {
  constants_->setRowCount(0);
  const int row = list_->currentRow();
  if (row >= 0 && row < static_cast<int>(shown_.size())) selectedWanted_ = Q(shown_[static_cast<std::size_t>(row)].id);
  UpdateRestore();
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  // Another record chosen: read off the GUI thread, unless the records' read under way brings it.
  const std::string& id = shown_[static_cast<std::size_t>(row)].id;
  if (Q(id) != selectedReadId_) {
    if (!(reading_ && listing_)) ReadSelected(id);
    return;
  }
  if (selectedRecord_) ShowConstants(*selectedRecord_);
}

// The record's constants before and after each calibration, side by side.
void RecordsDock::ShowConstants(const records::Record& record) {
  for (const records::Entry& entry : record.entries) {
    const QString what = QStringLiteral("%1 %2 (%3)").arg(entry.seq).arg(Q(records::Name(entry.kind)),
                                                          Q(records::Name(entry.result)));
    const std::vector<records::NamedText> before =
        entry.asFound ? records::DecodeConstants(*entry.asFound) : std::vector<records::NamedText>{};
    const std::vector<records::NamedText> after =
        entry.asLeft ? records::DecodeConstants(*entry.asLeft) : std::vector<records::NamedText>{};
    const std::size_t count = std::max(before.size(), after.size());
    if (count == 0) {
      const int at = constants_->rowCount();
      constants_->insertRow(at);
      constants_->setItem(at, 0, Cell(what));
      constants_->setItem(at, 1, Cell(QStringLiteral("(row 0 not read)")));
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const int at = constants_->rowCount();
      constants_->insertRow(at);
      const QString name = Q(i < before.size() ? before[i].name : after[i].name);
      const QString was = i < before.size() ? Q(before[i].value) : QString();
      const QString now = i < after.size() ? Q(after[i].value) : QString();
      constants_->setItem(at, 0, Cell(i == 0 ? what : QString()));
      constants_->setItem(at, 1, Cell(name));
      constants_->setItem(at, 2, Cell(was));
      QTableWidgetItem* changed = Cell(now);
      if (!now.isEmpty() && now != was) {
        QFont bold = changed->font();
        bold.setBold(true);
        changed->setFont(bold);
      }
      constants_->setItem(at, 3, changed);
    }
  }
  constants_->resizeColumnsToContents();
}

// Restore is open for a selected record that holds an as-found row, while no operation runs and
// the window has a gauge to restore onto; the button says why when it is closed.
void RecordsDock::UpdateRestore() {
  QString why;
  const int row = list_->currentRow();
  if (!restore_) {
    why = QStringLiteral("No gauge to restore onto.");
  } else if (operationRunning_) {
    why = QStringLiteral("An operation is running: restore when it has finished.");
  } else if (row < 0 || row >= static_cast<int>(shown_.size())) {
    why = QStringLiteral("Select a record.");
  } else if (!SelectedRecord()) {
    why = reading_ ? QStringLiteral("The record is being read.") : QStringLiteral("The record could not be read.");
  }
  const bool open = why.isEmpty();
  restoreButton_->setEnabled(open);
  restoreButton_->setToolTip(open ? QStringLiteral("Writes the selected record's as-found row 0 back to the gauge, "
                                                   "as calrec restore does")
                                  : why);
  for (QAction* action : list_->actions()) action->setEnabled(open);
}

void RecordsDock::SetRestore(std::function<void(const records::Record&)> restore) {
  restore_ = std::move(restore);
  UpdateRestore();
}

void RecordsDock::AskRestore() {
  if (!restore_ || operationRunning_) return;
  const std::optional<records::Record> record = SelectedRecord();
  if (!record) return;
  restore_(*record);
  Refresh();  // the restore is a record of its own
}

bool RecordsDock::SetLimitsFile(const QString& path, QString* error) {
  try {
    limits_ = path.isEmpty() ? records::Limits{} : records::LoadLimitsFile(path.toStdString());
  } catch (const std::exception& e) {
    *error = QString::fromStdString(e.what());
    return false;
  }
  limitsFile_ = path;
  limitsButton_->setText(path.isEmpty() ? QStringLiteral("Limits...")
                                        : QStringLiteral("Limits: %1").arg(QFileInfo(path).fileName()));
  limitsButton_->setToolTip(path.isEmpty() ? QStringLiteral("A limits file as calrec report --limits takes") : path);
  Refresh();
  return true;
}

void RecordsDock::AskLimits() {
  // The last limits file's folder, else where the last file was saved, never the working directory.
  auto* dialog = new QFileDialog(this, QStringLiteral("Limits file"),
                                 limitsFile_.isEmpty() ? ExportFolder() : QFileInfo(limitsFile_).path(),
                                 QStringLiteral("Limits files (*.limits);;All files (*)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
    QString error;
    if (!SetLimitsFile(file, &error)) OpenHostBox(this, QMessageBox::Warning, QStringLiteral("Limits"), error);
  });
  dialog->open();
}

void RecordsDock::AskOpenRecords() {
  auto* dialog = new QInputDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("openRecordsDialog"));
  dialog->setWindowTitle(QStringLiteral("Open records"));
  dialog->setLabelText(QStringLiteral("A station's records file, or the line's database as postgresql://HOST/DB "
                                      "or \"service=NAME\":"));
  dialog->setTextValue(QString::fromStdString(location_));
  // A file is easier chosen than typed: the file dialog fills the field in.
  auto* browse = new QPushButton(QStringLiteral("File..."), dialog);
  browse->setObjectName(QStringLiteral("openRecordsFile"));
  if (auto* layout = dialog->layout()) layout->addWidget(browse);
  connect(browse, &QPushButton::clicked, dialog, [dialog] {
    const QString file = QFileDialog::getOpenFileName(dialog, QStringLiteral("Records file"),
                                                      QFileInfo(dialog->textValue()).path(),
                                                      QStringLiteral("Records (*.sqlite);;All files (*)"));
    if (!file.isEmpty()) dialog->setTextValue(file);
  });
  if (!homeLocation_.empty()) {
    auto* home = new QPushButton(QStringLiteral("&This station"), dialog);
    home->setObjectName(QStringLiteral("openRecordsHome"));
    home->setToolTip(QString::fromStdString(homeLocation_));
    if (auto* layout = dialog->layout()) layout->addWidget(home);
    connect(home, &QPushButton::clicked, dialog,
            [dialog, home = QString::fromStdString(homeLocation_)] { dialog->setTextValue(home); });
  }
  connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString& text) {
    const QString location = text.trimmed();
    if (location.isEmpty()) return;
    // This station's own file shows its records again; another station's file or the line:
    // every station's records, filtered as before.
    const std::string chosen = location.toStdString();
    SetSource(chosen, chosen == homeLocation_ ? homeStation_ : std::string());
  });
  dialog->open();
}

void RecordsDock::SetXAxis(XAxis axis) {
  xAxis_ = axis;
  if (xChoice_->currentIndex() != static_cast<int>(axis)) {
    const QSignalBlocker block(xChoice_);
    xChoice_->setCurrentIndex(static_cast<int>(axis));
  }
  ShowFigure();
}

const records::Figures* RecordsDock::ChosenFigure() const {
  if (report_.groups.empty()) return nullptr;
  const auto& figures = report_.groups.front().figures;
  const auto it = std::find_if(figures.begin(), figures.end(),
                               [&](const records::Figures& f) { return Q(f.name) == figure_->currentText(); });
  return it == figures.end() || it->n() == 0 ? nullptr : &*it;
}

// A new pair of charts for each drawing: a chart whose axes are removed keeps their labels
// drawn until it is laid out again, so the previous pair goes whole.
void RecordsDock::NewCharts() {
  QChart* control = new QChart;
  control->setTitle(QStringLiteral("Control chart"));
  control->legend()->setAlignment(Qt::AlignRight);
  QChart* histogram = new QChart;
  histogram->setTitle(QStringLiteral("Histogram"));
  histogram->legend()->hide();
  for (QChart* chart : {control, histogram}) chart->setMargins(QMargins(2, 2, 2, 2));
  // The views let go of the charts they had (at first their own empty ones): they go here.
  QChart* oldControl = controlView_->chart();
  QChart* oldHistogram = histogramView_->chart();
  controlView_->setChart(control);
  histogramView_->setChart(histogram);
  delete oldControl;
  delete oldHistogram;
  control_ = control;
  histogram_ = histogram;
}

void RecordsDock::ShowFigure() {
  NewCharts();
  figureText_->clear();
  const records::Figures* f = ChosenFigure();
  if (f == nullptr) return;
  ShowFigureText(*f);
  DrawControlChart(*f);
  DrawHistogram(*f);
}

// The report's figures of the chosen constant or measurement, as calrec report writes them.
void RecordsDock::ShowFigureText(const records::Figures& f) {
  QString text = QStringLiteral("n %1  mean %2  sd %3  min %4  max %5")
                     .arg(f.n())
                     .arg(Figure(f.mean), Figure(f.sd), Figure(f.min), Figure(f.max));
  if (f.limit) {
    text += QStringLiteral("  Cpk %1  Ppk %2  outside %3")
                .arg(f.cpk ? Figure(*f.cpk) : QStringLiteral("-"), f.ppk ? Figure(*f.ppk) : QStringLiteral("-"))
                .arg(f.outside);
  }
  figureText_->setText(text);
}

double RecordsDock::XOf(const records::Figures& f, std::size_t index) const {
  if (xAxis_ == XAxis::Time && index < f.records.size() && f.records[index] < report_.recordStarted.size()) {
    return static_cast<double>(report_.recordStarted[f.records[index]]);
  }
  return static_cast<double>(index + 1);
}

std::size_t RecordsDock::NearestValue(const records::Figures& f, double x) const {
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < f.n(); ++i) {
    if (std::abs(XOf(f, i) - x) < std::abs(XOf(f, nearest) - x)) nearest = i;
  }
  return nearest;
}

// Values in record order against the chosen x, the report's centre line, UCL, LCL and limits.
void RecordsDock::DrawControlChart(const records::Figures& f) {
  double first = XOf(f, 0);
  double last = XOf(f, f.n() - 1);
  if (last <= first) last = first + (xAxis_ == XAxis::Time ? 60000.0 : 1.0);
  // Room beside the first and last values, so that their dots are whole and can be clicked.
  const double room = xAxis_ == XAxis::Time ? (last - first) * 0.03 : 0.5;
  first -= room;
  last += room;
  DrawValues(f);
  DrawLevels(f, first, last);
  AddControlAxes(f, first, last);
}

void RecordsDock::DrawValues(const records::Figures& f) {
  auto* values = new QLineSeries;
  values->setName(Q(f.name));
  for (std::size_t i = 0; i < f.n(); ++i) values->append(XOf(f, i), f.values[i]);
  control_->addSeries(values);
  HideFromLegend(control_, values);
  // A click on a value, or near it on the line, opens its record.
  auto open = [this, figure = &f](const QPointF& point) {
    if (ChosenFigure() == figure) OpenValueRecord(NearestValue(*figure, point.x()));
  };
  connect(values, &QXYSeries::clicked, this, open);
  if (f.n() <= kMaxPoints) {
    auto* dots = new QScatterSeries;
    dots->setMarkerSize(7);
    dots->setColor(values->color());
    dots->append(values->points());
    control_->addSeries(dots);
    HideFromLegend(control_, dots);
    connect(dots, &QXYSeries::clicked, this, open);
  }
  // A value beyond a limit of the limits file stands out, whatever the number of values.
  std::optional<double> upper;
  std::optional<double> lower;
  for (const records::ChartLevel& level : records::ControlChartLevels(f)) {
    if (level.kind != records::ChartLevel::Kind::SpecLimit) continue;
    (level.label == "USL" ? upper : lower) = level.value;
  }
  auto* outside = new QScatterSeries;
  outside->setObjectName(QStringLiteral("outsideLimits"));
  outside->setName(QStringLiteral("outside the limits"));
  outside->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  outside->setMarkerSize(10);
  outside->setColor(Qt::red);
  for (std::size_t i = 0; i < f.n(); ++i) {
    if ((upper && f.values[i] > *upper) || (lower && f.values[i] < *lower)) outside->append(XOf(f, i), f.values[i]);
  }
  if (outside->count() == 0) {
    delete outside;
    return;
  }
  control_->addSeries(outside);
  connect(outside, &QXYSeries::clicked, this, open);
}

void RecordsDock::DrawLevels(const records::Figures& f, double first, double last) {
  for (const records::ChartLevel& level : records::ControlChartLevels(f)) {
    control_->addSeries(Level(level.value, first, last, LevelName(level, f), LevelPen(level.kind)));
  }
}

void RecordsDock::AddControlAxes(const records::Figures& f, double first, double last) {
  double low = f.min;
  double high = f.max;
  for (const records::ChartLevel& level : records::ControlChartLevels(f)) {
    low = std::min(low, level.value);
    high = std::max(high, level.value);
  }
  if (high == low) {
    // A constant series: a narrow band around its value, on the value's own scale.
    const double pad = low != 0.0 ? std::abs(low) * 0.05 : 1.0;
    high += pad;
    low -= pad;
  }
  QAbstractAxis* x = nullptr;
  if (xAxis_ == XAxis::Time) {
    auto* time = new QDateTimeAxis;
    time->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first)),
                   QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last)));
    time->setTitleText(QStringLiteral("started (local time)"));
    x = time;
  } else if (xAxis_ == XAxis::Dut) {
    auto* duts = new QCategoryAxis;
    duts->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    duts->setRange(first, last);
    duts->setTitleText(QStringLiteral("DUT"));
    x = duts;
  } else {
    auto* index = new QValueAxis;
    index->setRange(first, last);
    index->setLabelFormat(QStringLiteral("%d"));
    // Ticks on whole sequence numbers only, about eight of them.
    index->setTickType(QValueAxis::TicksDynamic);
    index->setTickAnchor(1);
    index->setTickInterval(std::max(1.0, std::ceil(static_cast<double>(f.n()) / 8.0)));
    index->setTitleText(QStringLiteral("record sequence, oldest first"));
    x = index;
  }
  auto* value = new QValueAxis;
  value->setRange(low - (high - low) * 0.05, high + (high - low) * 0.05);
  value->setTitleText(Q(f.name));
  control_->addAxis(x, Qt::AlignBottom);
  control_->addAxis(value, Qt::AlignLeft);
  AttachAll(control_, x, value);
  // As many x labels as the plot's width holds whole, again whenever it changes.
  connect(control_, &QChart::plotAreaChanged, x, [this, x, figure = &f](const QRectF& area) {
    if (ChosenFigure() == figure) FitXLabels(*figure, *x, area.width());
  });
  FitXLabels(f, *x, control_->plotArea().width());
}

// Qt draws an x label in its share of the axis's width, or ends it in an ellipsis: the labels are
// thinned out so that each keeps the width of its text. DUTs stand level, each once with its
// sequence number only where a DUT comes again.
void RecordsDock::FitXLabels(const records::Figures& f, QAbstractAxis& x, qreal width) const {
  if (width <= 0.0) width = std::max(controlView_->width() / 2, 200);
  const QFontMetricsF metrics(x.labelsFont());
  // Qt's padding on both sides of a label, and a gap between two.
  constexpr qreal kRoom = 2 * 4.0 + 10.0;
  if (auto* time = qobject_cast<QDateTimeAxis*>(&x)) {
    // Within minutes the seconds too, within a day the times alone, over days the day as well;
    // a shorter form where two labels of the longer one do not fit.
    const bool oneDay = time->min().date() == time->max().date();
    const bool minutes = time->min().secsTo(time->max()) < 600;
    const QStringList formats = !oneDay  ? QStringList{QStringLiteral("MM-dd HH:mm"), QStringLiteral("MM-dd")}
                                : minutes ? QStringList{QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm")}
                                          : QStringList{QStringLiteral("HH:mm")};
    QString format = formats.back();
    for (const QString& candidate : formats) {
      if (width / 2.0 >= metrics.horizontalAdvance(time->min().toString(candidate)) + kRoom) {
        format = candidate;
        break;
      }
    }
    if (time->format() != format) time->setFormat(format);
    const qreal label = metrics.horizontalAdvance(time->min().toString(format));
    const int ticks = std::clamp(static_cast<int>(width / (label + kRoom)), 2, 10);
    if (time->tickCount() != ticks) time->setTickCount(ticks);
    return;
  }
  auto* duts = qobject_cast<QCategoryAxis*>(&x);
  if (duts == nullptr) return;
  QStringList labels;
  std::set<QString> seen;
  qreal widest = 0.0;
  for (std::size_t i = 0; i < f.n(); ++i) {
    const bool known = i < f.records.size() && f.records[i] < report_.recordDut.size();
    QString label = known ? Q(report_.recordDut[f.records[i]]) : QString();
    // Category labels are keys: a DUT seen before gets its sequence number too.
    if (!seen.insert(label).second || label.isEmpty()) label = QStringLiteral("%1 #%2").arg(label).arg(i + 1);
    widest = std::max(widest, metrics.horizontalAdvance(label));
    labels.append(label);
  }
  // One share more than labels: the axis's start counts as one. Level while every DUT fits so,
  // upright where that names more of them.
  const auto fitting = [width](qreal each) {
    return static_cast<std::size_t>(std::max(1.0, std::floor(width / (each + kRoom)) - 1.0));
  };
  const std::size_t level = fitting(widest);
  const bool upright = level < f.n() && fitting(metrics.height()) > level;
  const std::size_t fits = upright ? fitting(metrics.height()) : level;
  if (duts->labelsAngle() != (upright ? -90 : 0)) duts->setLabelsAngle(upright ? -90 : 0);
  const std::size_t step = std::max<std::size_t>(1, (f.n() + fits - 1) / fits);
  QStringList shown;
  QList<qreal> places;
  for (std::size_t i = 0; i < f.n(); i += step) {
    shown.append(labels[static_cast<qsizetype>(i)]);
    places.append(XOf(f, i));
  }
  if (shown == duts->categoriesLabels()) return;
  for (const QString& label : duts->categoriesLabels()) duts->remove(label);
  for (qsizetype i = 0; i < shown.size(); ++i) duts->append(shown[i], places[i]);
}

// The report's bins, drawn as steps, with a count axis.
void RecordsDock::DrawHistogram(const records::Figures& f) {
  const records::HistogramBins bins = records::BinValues(f);
  auto* upper = new QLineSeries;
  upper->append(bins.low, 0);
  for (std::size_t b = 0; b < bins.counts.size(); ++b) {
    upper->append(bins.low + static_cast<double>(b) * bins.width(), bins.counts[b]);
    upper->append(bins.low + static_cast<double>(b + 1) * bins.width(), bins.counts[b]);
  }
  upper->append(bins.high, 0);
  auto* bars = new QAreaSeries(upper);
  upper->setParent(bars);  // the area does not own its line; it goes with the area
  bars->setBrush(QColor(0x5b, 0x8d, 0xc9));
  bars->setPen(QPen(QColor(0x2c, 0x5a, 0x8e)));
  histogram_->addSeries(bars);
  // Whole counts only, at most about five steps, the top on a step.
  const int step = (bins.most() + 4) / 5;
  const int top = (bins.most() + step - 1) / step * step;
  if (f.limit) {
    for (const records::ChartLevel& level : records::ControlChartLevels(f)) {
      if (level.kind != records::ChartLevel::Kind::SpecLimit) continue;
      auto* line = new QLineSeries;
      line->setName(LevelName(level, f));
      line->append(level.value, 0);
      line->append(level.value, top);
      line->setPen(LevelPen(level.kind));
      histogram_->addSeries(line);
    }
  }
  auto* x = new QValueAxis;
  x->setRange(bins.low, bins.high);
  x->setTitleText(Q(f.name));
  auto* y = new QValueAxis;
  y->setRange(0, top);
  y->setLabelFormat(QStringLiteral("%d"));
  y->setTickType(QValueAxis::TicksDynamic);
  y->setTickAnchor(0);
  y->setTickInterval(step);
  y->setTitleText(QStringLiteral("count"));
  histogram_->addAxis(x, Qt::AlignBottom);
  histogram_->addAxis(y, Qt::AlignLeft);
  AttachAll(histogram_, x, y);
}

void RecordsDock::OpenValueRecord(std::size_t index) {
  const records::Figures* f = ChosenFigure();
  if (f == nullptr || index >= f->records.size()) return;
  const std::string id(report_.RecordId(f->records[index]));
  // The record's detail as `calrec show` prints it, made off the GUI thread; a later click wins.
  ReadOffThread(&RecordsDock::detailGeneration_, [location = location_, id] {
    QString error;
    const std::optional<records::Record> record = LoadRecord(location, id, &error);
    if (!record) {
      if (error.isEmpty()) error = QStringLiteral("Record %1 is no longer there.").arg(Q(id));
      return ReadAnswer([error](RecordsDock& dock) {
        OpenHostBox(&dock, QMessageBox::Warning, QStringLiteral("Records"), error);
      });
    }
    std::ostringstream text;
    records::PrintRecord(text, *record, StillWritten(location, *record));
    return ReadAnswer(
        [title = QStringLiteral("Record %1 (%2)").arg(Q(record->id), Q(record->meta.dut)), text = Q(text.str())](
            RecordsDock& dock) { dock.ShowRecordDetail(title, text); });
  });
}

void RecordsDock::ShowRecordDetail(const QString& title, const QString& text) {
  if (detail_ == nullptr) {
    detail_ = new QDialog(this);
    detail_->setObjectName(QStringLiteral("recordDetail"));
    auto* layout = new QVBoxLayout(detail_);
    detailText_ = new QPlainTextEdit(detail_);
    detailText_->setObjectName(QStringLiteral("recordDetailText"));
    detailText_->setReadOnly(true);
    detailText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    detailText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(detailText_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, detail_);
    connect(buttons, &QDialogButtonBox::rejected, detail_, &QDialog::close);
    layout->addWidget(buttons);
    detail_->resize(720, 480);
  }
  detail_->setWindowTitle(title);
  detailText_->setPlainText(text);
  detail_->show();
  detail_->raise();
}

void RecordsDock::Export(const QString& file, Format format, std::function<void(const QString& error)> done) {
  ReadOffThread(nullptr, [location = location_, filter = CurrentFilter(), file, format, done = std::move(done)] {
    return ReadAnswer([error = ExportRecords(location, filter, file, format), done](RecordsDock&) { done(error); });
  });
}

void RecordsDock::AskExport(Format format) {
  const bool csv = format == Format::Csv;
  AskSavePath(this, csv ? QStringLiteral("Export records as CSV") : QStringLiteral("Export records as JSONL"),
              csv ? QStringLiteral("records.csv") : QStringLiteral("records.jsonl"),
              csv ? QStringLiteral("CSV files (*.csv)") : QStringLiteral("JSON lines (*.jsonl)"),
              [this, format](const QString& file) {
                Export(file, format, [this](const QString& error) {
                  if (!error.isEmpty()) OpenHostBox(this, QMessageBox::Warning, QStringLiteral("Records"), error);
                });
              });
}

}  // namespace kv
