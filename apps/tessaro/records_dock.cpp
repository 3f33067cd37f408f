// The records dock.
#include "records_dock.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "host_dialogs.h"
#include "listing.h"
#include "records/model/constants.h"
#include "records/station/writer_lock.h"
#include "records/backend/open_record_store.h"

namespace kv {

namespace {

using records::Outcome;

constexpr int kBins = 30;             // as the HTML report's histogram
constexpr std::size_t kMaxPoints = 200;  // dots on each value up to this many

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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

void Clear(QChart* chart) {
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
}

}  // namespace

RecordsDock::RecordsDock(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("records"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);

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
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
  auto* csv = new QPushButton(QStringLiteral("Export CSV..."), this);
  auto* jsonl = new QPushButton(QStringLiteral("Export JSONL..."), this);
  filters->addWidget(dut_, 2);
  filters->addWidget(outcome_);
  filters->addWidget(dayOn_);
  filters->addWidget(day_);
  filters->addWidget(refresh);
  filters->addStretch(1);
  filters->addWidget(csv);
  filters->addWidget(jsonl);
  layout->addLayout(filters);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("recordsMessage"));
  layout->addWidget(message_);
  drift_ = new QLabel(this);
  drift_->setObjectName(QStringLiteral("driftWarning"));
  drift_->setWordWrap(true);
  drift_->setStyleSheet(QStringLiteral("color: #b00"));
  drift_->hide();
  layout->addWidget(drift_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  list_ = new QTableWidget(0, 6, split);
  list_->setTabKeyNavigation(false);  // Tab leaves the table, as everywhere else in the window
  list_->setObjectName(QStringLiteral("recordList"));
  list_->setHorizontalHeaderLabels({QStringLiteral("Started (UTC)"), QStringLiteral("Outcome"), QStringLiteral("DUT"),
                                    QStringLiteral("Operator"), QStringLiteral("Gauge"), QStringLiteral("Entries")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);

  auto* tabs = new QTabWidget(split);
  tabs->setObjectName(QStringLiteral("recordTabs"));
  constants_ = new QTableWidget(0, 4, tabs);
  constants_->setTabKeyNavigation(false);
  constants_->setObjectName(QStringLiteral("constantsTable"));
  constants_->setHorizontalHeaderLabels(
      {QStringLiteral("Calibration"), QStringLiteral("Constant"), QStringLiteral("Before"), QStringLiteral("After")});
  constants_->verticalHeader()->hide();
  constants_->horizontalHeader()->setStretchLastSection(true);
  tabs->addTab(constants_, QStringLiteral("Constants"));

  auto* charts = new QWidget(tabs);
  auto* chartsLayout = new QVBoxLayout(charts);
  chartsLayout->setContentsMargins(0, 0, 0, 0);
  auto* figureRow = new QHBoxLayout;
  figure_ = new QComboBox(charts);
  figure_->setObjectName(QStringLiteral("figureChoice"));
  figureText_ = new QLabel(charts);
  figureText_->setObjectName(QStringLiteral("figureText"));
  figureRow->addWidget(figure_);
  figureRow->addWidget(figureText_, 1);
  chartsLayout->addLayout(figureRow);
  auto* pictures = new QHBoxLayout;
  control_ = new QChart;
  control_->setTitle(QStringLiteral("Control chart"));
  control_->legend()->hide();
  histogram_ = new QChart;
  histogram_->setTitle(QStringLiteral("Histogram"));
  histogram_->legend()->hide();
  for (QChart* chart : {control_, histogram_}) {
    chart->setMargins(QMargins(2, 2, 2, 2));
    auto* view = new QChartView(chart, charts);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(240, 160);
    pictures->addWidget(view);
  }
  chartsLayout->addLayout(pictures, 1);
  tabs->addTab(charts, QStringLiteral("Charts"));
  split->addWidget(list_);
  split->addWidget(tabs);
  layout->addWidget(split, 1);

  connect(dut_, &QLineEdit::textChanged, this, &RecordsDock::Refresh);
  connect(outcome_, &QComboBox::currentIndexChanged, this, &RecordsDock::Refresh);
  connect(dayOn_, &QCheckBox::toggled, this, [this](bool on) {
    day_->setEnabled(on);
    Refresh();
  });
  connect(day_, &QDateEdit::dateChanged, this, &RecordsDock::Refresh);
  connect(refresh, &QPushButton::clicked, this, &RecordsDock::Refresh);
  connect(csv, &QPushButton::clicked, this, [this] { AskExport(Format::Csv); });
  connect(jsonl, &QPushButton::clicked, this, [this] { AskExport(Format::Jsonl); });
  connect(list_, &QTableWidget::itemSelectionChanged, this, &RecordsDock::ShowSelected);
  connect(figure_, &QComboBox::currentIndexChanged, this, &RecordsDock::ShowFigure);
  message_->setText(QStringLiteral("Records are off."));
}

void RecordsDock::SetSource(std::string path, std::string station) {
  path_ = std::move(path);
  station_ = std::move(station);
  Refresh();
}

records::Filter RecordsDock::CurrentFilter() const {
  records::Filter filter;
  filter.station = station_;
  if (!dut_->text().trimmed().isEmpty()) filter.dut = dut_->text().trimmed().toStdString();
  if (outcome_->currentIndex() > 0) filter.outcome = records::ParseOutcome(outcome_->currentText().toStdString());
  if (dayOn_->isChecked()) {
    filter.since = records::ParseTime(day_->date().toString(Qt::ISODate).toStdString());
    filter.until = records::ParseTime(day_->date().addDays(1).toString(Qt::ISODate).toStdString());
  }
  return filter;
}

std::unique_ptr<records::RecordStore> RecordsDock::OpenStore(QString* error) const {
  if (path_.empty()) {
    *error = QStringLiteral("Records are off.");
    return nullptr;
  }
  if (!QFileInfo::exists(QString::fromStdString(path_))) {
    *error = QStringLiteral("No records yet in %1.").arg(QString::fromStdString(path_));
    return nullptr;
  }
  try {
    return records::OpenRecordStore(path_, records::OpenMode::Existing);
  } catch (const std::exception& e) {
    *error = QString::fromStdString(e.what());
    return nullptr;
  }
}

void RecordsDock::ShowDrift(const QString& station, const QStringList& lines) {
  drift_->setText(QStringLiteral("Drift at station %1: check the bench before the next pack.\n%2")
                      .arg(station, lines.join(QLatin1Char('\n'))));
  drift_->show();
}

void RecordsDock::Refresh() {
  const QString selected = list_->currentRow() >= 0 && list_->currentRow() < static_cast<int>(shown_.size())
                               ? Q(shown_[static_cast<std::size_t>(list_->currentRow())].id)
                               : QString();
  shown_.clear();
  report_ = {};
  QString error;
  if (auto store = OpenStore(&error)) {
    try {
      const records::Filter filter = CurrentFilter();
      shown_ = store->List(filter);
      report_ = records::BuildReport(*store, filter, records::GroupBy::None, {});
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
  }
  const QSignalBlocker block(list_);
  list_->setRowCount(static_cast<int>(shown_.size()));
  int reselect = -1;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const records::RecordSummary& r = shown_[i];
    const int row = static_cast<int>(i);
    list_->setItem(row, 0, Cell(Q(records::FormatTime(r.started))));
    const bool inProgress =
        r.outcome == Outcome::Interrupted && r.ended == 0 && records::RecordWriterAlive(path_, r.id);
    list_->setItem(row, 1, Cell(inProgress ? QStringLiteral("in progress") : Q(records::Name(r.outcome))));
    list_->setItem(row, 2, Cell(Q(r.meta.dut)));
    list_->setItem(row, 3, Cell(Q(r.meta.operator_)));
    list_->setItem(row, 4, Cell(Q(r.meta.gauge)));
    list_->setItem(row, 5, Cell(QString::number(r.entries)));
    if (Q(r.id) == selected) reselect = row;
  }
  list_->resizeColumnsToContents();
  if (!error.isEmpty()) {
    message_->setText(error);
  } else {
    const records::Group* all = report_.groups.empty() ? nullptr : &report_.groups.front();
    message_->setText(QStringLiteral("%1 records of station %2%3")
                          .arg(shown_.size())
                          .arg(Q(station_))
                          .arg(all != nullptr && all->records > 0
                                   ? QStringLiteral(", yield %1 %").arg(all->yield() * 100.0, 0, 'f', 1)
                                   : QString()));
  }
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

void RecordsDock::ShowSelected() {
  constants_->setRowCount(0);
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  QString error;
  auto store = OpenStore(&error);
  if (!store) return;
  std::optional<records::Record> record;
  try {
    record = store->Load(shown_[static_cast<std::size_t>(row)].id);
  } catch (const std::exception&) {
    return;
  }
  if (!record) return;
  for (const records::Entry& entry : record->entries) {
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

// The control chart (values in order, mean, ±3σ, limits) and the histogram of the chosen figure.
void RecordsDock::ShowFigure() {
  Clear(control_);
  Clear(histogram_);
  figureText_->clear();
  if (report_.groups.empty()) return;
  const auto& figures = report_.groups.front().figures;
  const auto it = std::find_if(figures.begin(), figures.end(),
                               [&](const records::Figures& f) { return Q(f.name) == figure_->currentText(); });
  if (it == figures.end() || it->n() == 0) return;
  const records::Figures& f = *it;
  figureText_->setText(QStringLiteral("n %1  mean %2  sd %3  min %4  max %5")
                           .arg(f.n())
                           .arg(f.mean, 0, 'g', 6)
                           .arg(f.sd, 0, 'g', 4)
                           .arg(f.min, 0, 'g', 6)
                           .arg(f.max, 0, 'g', 6));

  const double last = static_cast<double>(std::max<std::size_t>(f.n(), 2));
  auto* values = new QLineSeries;
  for (std::size_t i = 0; i < f.n(); ++i) values->append(static_cast<double>(i + 1), f.values[i]);
  control_->addSeries(values);
  if (f.n() <= kMaxPoints) {
    auto* dots = new QScatterSeries;
    dots->setMarkerSize(6);
    dots->setColor(values->color());
    dots->append(values->points());
    control_->addSeries(dots);
  }
  double low = f.min;
  double high = f.max;
  auto level = [&](double v, const QString& name, const QPen& pen) {
    control_->addSeries(Level(v, 1, last, name, pen));
    low = std::min(low, v);
    high = std::max(high, v);
  };
  level(f.mean, QStringLiteral("mean"), QPen(Qt::darkGreen, 1.5));
  if (f.sd > 0) {
    const QPen sigma(Qt::darkYellow, 1, Qt::DashLine);
    level(f.mean - 3 * f.sd, QStringLiteral("-3\u03C3"), sigma);
    level(f.mean + 3 * f.sd, QStringLiteral("+3\u03C3"), sigma);
  }
  if (f.limit) {
    const QPen limit(Qt::red, 1.5);
    level(f.limit->low, QStringLiteral("LSL"), limit);
    level(f.limit->high, QStringLiteral("USL"), limit);
  }
  if (high == low) {
    high += 1;
    low -= 1;
  }
  auto* index = new QValueAxis;
  index->setRange(1, last);
  index->setLabelFormat(QStringLiteral("%d"));
  auto* value = new QValueAxis;
  value->setRange(low - (high - low) * 0.05, high + (high - low) * 0.05);
  control_->addAxis(index, Qt::AlignBottom);
  control_->addAxis(value, Qt::AlignLeft);
  AttachAll(control_, index, value);

  // kBins bins over min..max (and the limits), drawn as steps.
  double from = f.min;
  double to = f.max;
  if (f.limit) {
    from = std::min(from, f.limit->low);
    to = std::max(to, f.limit->high);
  }
  if (to == from) {
    to += 0.5;
    from -= 0.5;
  }
  std::array<int, kBins> counts{};
  for (const double v : f.values) {
    const int bin = std::clamp(static_cast<int>((v - from) / (to - from) * kBins), 0, kBins - 1);
    ++counts[static_cast<std::size_t>(bin)];
  }
  auto* upper = new QLineSeries;
  const double width = (to - from) / kBins;
  upper->append(from, 0);
  for (int b = 0; b < kBins; ++b) {
    upper->append(from + b * width, counts[static_cast<std::size_t>(b)]);
    upper->append(from + (b + 1) * width, counts[static_cast<std::size_t>(b)]);
  }
  upper->append(to, 0);
  auto* bars = new QAreaSeries(upper);
  upper->setParent(bars);  // the area does not own its line; it goes with the area
  bars->setBrush(QColor(0x5b, 0x8d, 0xc9));
  bars->setPen(QPen(QColor(0x2c, 0x5a, 0x8e)));
  histogram_->addSeries(bars);
  auto* x = new QValueAxis;
  x->setRange(from, to);
  auto* y = new QValueAxis;
  const int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
  y->setRange(0, most);
  y->setLabelFormat(QStringLiteral("%d"));
  y->setTickCount(std::min(most, 5) + 1);  // whole counts only
  histogram_->addAxis(x, Qt::AlignBottom);
  histogram_->addAxis(y, Qt::AlignLeft);
  AttachAll(histogram_, x, y);
}

bool RecordsDock::Export(const QString& file, Format format, QString* error) {
  auto store = OpenStore(error);
  if (!store) return false;
  std::ofstream out(file.toStdString());
  if (!out) {
    *error = QStringLiteral("Cannot write %1.").arg(file);
    return false;
  }
  try {
    if (format == Format::Csv) {
      calrec::ExportCsv(out, *store, CurrentFilter());
    } else {
      calrec::ExportJsonl(out, *store, CurrentFilter());
    }
  } catch (const std::exception& e) {
    *error = QString::fromStdString(e.what());
    return false;
  }
  out.flush();
  if (!out) {
    *error = QStringLiteral("Cannot write %1.").arg(file);
    return false;
  }
  return true;
}

void RecordsDock::AskExport(Format format) {
  const bool csv = format == Format::Csv;
  AskSavePath(this, csv ? QStringLiteral("Export records as CSV") : QStringLiteral("Export records as JSONL"),
              csv ? QStringLiteral("records.csv") : QStringLiteral("records.jsonl"),
              csv ? QStringLiteral("CSV files (*.csv)") : QStringLiteral("JSON lines (*.jsonl)"),
              [this, format](const QString& file) {
                QString error;
                if (!Export(file, format, &error)) OpenHostBox(this, QMessageBox::Warning, QStringLiteral("Records"), error);
              });
}

}  // namespace kv
