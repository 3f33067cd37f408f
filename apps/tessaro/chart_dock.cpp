// The live chart.
#include "chart_dock.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QScatterSeries>
#include <QCursor>
#include <QToolTip>
#include <QTextStream>
#include <QToolBar>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QXYSeries>
#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/csv_cell.h"
#include "formats/number_text.h"
#include "host_dialogs.h"

namespace kv {

namespace {

struct SeriesRow {
  const char* name;
  int axis;  // index into the value axes
};
const SeriesRow kSeries[] = {
    {"Cell voltage (mV)", 0},
    {"Internal temperature (\u00B0C)", 1},
    {"External temperature (\u00B0C)", 1},
    {"Current (mA)", 2},
};
const char* const kAxisTitles[] = {"mV", "\u00B0C", "mA"};
// Below this the axes' tick labels give way to ellipses.
constexpr int kReadableHeight = 190;
// Room between two labels side by side, in pixels.
constexpr qreal kLabelGap = 12.0;
// Steps between the time axis's labels, in seconds: round clock steps.
constexpr double kTimeSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 43200, 86400};

std::optional<double> Number(const QString& text) {
  bool ok = false;
  // The panel shows the locale's form; the chart keeps the number.
  const double value = QString::fromStdString(CNumberText(text.trimmed().toStdString())).toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Room above and below: a tenth of the span, at least `least` (whole ticks on a flat line).
// Fits the axis to the values with ticks on round values; false when it already was. The round
// range is worked out on a scratch axis, so the plotted one changes once or not at all: each
// change lays out every series again.
bool Fit(QValueAxis* axis, double low, double high, double least) {
  if (low > high) {
    low = 0.0;
    high = 1.0;
  }
  const double margin = std::max(least, (high - low) * 0.1);
  QValueAxis nice;
  nice.setRange(low - margin, high + margin);
  nice.applyNiceNumbers();
  if (nice.min() == axis->min() && nice.max() == axis->max() && nice.tickCount() == axis->tickCount()) return false;
  axis->setTickCount(nice.tickCount());
  axis->setRange(nice.min(), nice.max());
  return true;
}

// ISO 8601 with the offset from UTC, so a file read elsewhere still places each row in time:
// 2026-03-02T14:05:09.250+01:00.
QString IsoLocalTime(const QDateTime& when) {
  if (!when.isValid()) return {};
  const int offsetMinutes = when.offsetFromUtc() / 60;
  const int minutes = std::abs(offsetMinutes);
  return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char(offsetMinutes < 0 ? '-' : '+') +
         QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QColor MarkColour(OperationResult result) {
  switch (result) {
    case OperationResult::Done: return QColor(0x2e, 0x7d, 0x32);
    case OperationResult::Refused: return QColor(0xe0, 0x82, 0x00);
    case OperationResult::Failed:
    case OperationResult::VerifyFailed: return QColor(0xc6, 0x28, 0x28);
  }
  return Qt::darkGray;
}

}  // namespace

ChartDock::ChartDock(QWidget* parent, std::size_t plotted)
    : QWidget(parent), capacity_(std::max<std::size_t>(plotted, 1)), wallClock_([] { return QDateTime::currentDateTime(); }) {
  setObjectName(QStringLiteral("chart"));
  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignRight);
  // Room for the plot: a short dock still shows every axis's ticks.
  // Above the plot, room for the marks' labels, which stand over its top edge.
  chart_->setMargins(QMargins(4, QFontMetrics(chart_->font()).height() + 6, 4, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  // The time axis names clock times at round steps; with nothing plotted it names none.
  time_ = new QCategoryAxis;
  time_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  time_->setTitleText(QStringLiteral("local time"));
  chart_->addAxis(time_, Qt::AlignBottom);
  connect(time_, &QValueAxis::rangeChanged, this, [this] {
    LabelTimes();
    LabelMarks();
  });
  connect(chart_, &QChart::plotAreaChanged, this, [this] {
    LabelTimes();
    LabelMarks();
  });
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    axes_[i] = new QValueAxis;
    axes_[i]->setTitleText(QString::fromUtf8(kAxisTitles[i]));
    axes_[i]->setLabelFormat(QStringLiteral("%.0f"));
    chart_->addAxis(axes_[i], i == 0 ? Qt::AlignLeft : Qt::AlignRight);
  }
  for (std::size_t i = 0; i < series_.size(); ++i) {
    series_[i] = new QLineSeries;
    series_[i]->setName(QString::fromUtf8(kSeries[i].name));
    series_[i]->setPointsVisible(true);
    chart_->addSeries(series_[i]);
    series_[i]->attachAxis(time_);
    series_[i]->attachAxis(axes_[static_cast<std::size_t>(kSeries[i].axis)]);
    stretches_[i].push_back(series_[i]);
  }
  unreadable_ = new QScatterSeries;
  unreadable_->setName(QStringLiteral("Unreadable value"));
  unreadable_->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
  unreadable_->setMarkerSize(9);
  unreadable_->setColor(QColor(0xc6, 0x28, 0x28));
  unreadable_->setBorderColor(QColor(0xc6, 0x28, 0x28));
  chart_->addSeries(unreadable_);
  unreadable_->attachAxis(time_);
  unreadable_->attachAxis(axes_[0]);
  for (QLineSeries* series : series_) connect(series, &QLineSeries::hovered, this, &ChartDock::ShowNearest);
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setRubberBand(QChartView::RectangleRubberBand);  // drag to zoom
  view_->setMinimumSize(240, kReadableHeight);

  auto* tools = new QToolBar(this);
  pause_ = tools->addAction(QStringLiteral("Pause"), this, [this](bool on) { SetPaused(on); });
  pause_->setCheckable(true);
  tools->addAction(QStringLiteral("Reset zoom"), this, &ChartDock::ResetZoom);
  tools->addAction(QStringLiteral("Export PNG..."), this, &ChartDock::AskExportPng);
  tools->addAction(QStringLiteral("Export CSV..."), this, &ChartDock::AskExportCsv);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tools);
  layout->addWidget(view_, 1);
  Redraw();
}

void ChartDock::AddReading(double seconds, const QString& voltage, const QString& internal, const QString& external,
                           const QString& current, bool changedOnly) {
  ChartReading reading{seconds, {Number(voltage), Number(internal), Number(external), Number(current)}, {}, {}};
  if (std::none_of(reading.values.begin(), reading.values.end(), [](const auto& v) { return v.has_value(); })) return;
  if (changedOnly && !readings_.empty() && readings_.back().values == reading.values) return;
  reading.when = wallClock_();
  reading.dut = dut_;
  readings_.push_back(std::move(reading));
  if (!paused_) PlotNew();
}

void ChartDock::AddMark(double seconds, const QString& label, OperationResult result) {
  marks_.push_back(ChartMark{seconds, label, result, wallClock_(), dut_});
  if (!paused_) PlotNew();
}

void ChartDock::SetPaused(bool paused) {
  paused_ = paused;
  pause_->setChecked(paused);
  if (!paused_) Redraw();
}

void ChartDock::ResetZoom() {
  chart_->zoomReset();
  Redraw();
}

void ChartDock::ClearPlot() {
  for (std::size_t i = 0; i < stretches_.size(); ++i) {
    for (QLineSeries* stretch : stretches_[i]) {
      if (stretch == series_[i]) continue;
      chart_->removeSeries(stretch);
      delete stretch;
    }
    stretches_[i] = {series_[i]};
    series_[i]->clear();
    broken_[i] = false;
  }
  for (const MarkSeries& mark : markSeries_) {
    for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(mark.line), static_cast<QAbstractSeries*>(mark.tag)}) {
      chart_->removeSeries(s);
      delete s;
    }
  }
  markSeries_.clear();
  unreadable_->clear();
  low_.fill(std::numeric_limits<double>::infinity());
  high_.fill(-std::numeric_limits<double>::infinity());
}

void ChartDock::Redraw() {
  ClearPlot();
  firstPlotted_ = readings_.size() > capacity_ ? readings_.size() - capacity_ : 0;
  nextReading_ = firstPlotted_;
  start_ = firstPlotted_ > 0 ? readings_[firstPlotted_].seconds : 0.0;
  end_ = start_;
  firstMark_ = 0;
  while (firstPlotted_ > 0 && firstMark_ < marks_.size() && marks_[firstMark_].seconds < start_) ++firstMark_;
  nextMark_ = firstMark_;
  PlotNew();
  FitAxes(true);
}

void ChartDock::PlotNew() {
  // Points gathered per series and handed over at once: a series redraws once, not per point.
  std::vector<std::pair<QXYSeries*, QList<QPointF>>> added;
  auto addTo = [&added](QXYSeries* series) -> QList<QPointF>& {
    for (auto& [s, points] : added) {
      if (s == series) return points;
    }
    return added.emplace_back(series, QList<QPointF>()).second;
  };
  auto plotted = [&](QXYSeries* series) {
    for (const auto& [s, points] : added) {
      if (s == series) return series->count() + points.size();
    }
    return static_cast<qsizetype>(series->count());
  };
  // Readings and marks in time order, so a mark lands among the readings of its time.
  while (nextReading_ < readings_.size() || nextMark_ < marks_.size()) {
    if (nextMark_ < marks_.size() &&
        (nextReading_ == readings_.size() || marks_[nextMark_].seconds <= readings_[nextReading_].seconds)) {
      PlotMark(marks_[nextMark_++]);
      continue;
    }
    const ChartReading& r = readings_[nextReading_++];
    // The line of a value breaks where a reading failed: each stretch after a gap is a series of
    // its own.
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const auto axis = static_cast<std::size_t>(kSeries[i].axis);
      if (!r.values[i]) {
        if (plotted(stretches_[i].back()) > 0) broken_[i] = true;
        continue;
      }
      if (broken_[i]) {
        stretches_[i].push_back(NewStretch(i));
        broken_[i] = false;
      }
      addTo(stretches_[i].back()).append(QPointF(r.seconds, *r.values[i]));
      low_[axis] = std::min(low_[axis], *r.values[i]);
      high_[axis] = std::max(high_[axis], *r.values[i]);
    }
    // A reading with a value that could not be read: a marker at the foot of the chart.
    if (std::any_of(r.values.begin(), r.values.end(), [](const auto& v) { return !v.has_value(); })) {
      addTo(unreadable_).append(QPointF(r.seconds, axes_[0]->min()));
    }
    end_ = std::max(end_, r.seconds);
  }
  for (auto& [series, points] : added) {
    if (points.size() == 1) {
      series->append(points.front());
    } else {
      series->replace(series->points() + points);
    }
  }
  ShowUnreadableInLegend();
  if (!DropOldest()) FitAxes(false);
}

void ChartDock::ShowUnreadableInLegend() {
  const bool any = unreadable_->count() > 0;
  for (QLegendMarker* marker : chart_->legend()->markers(unreadable_)) {
    if (marker->isVisible() != any) marker->setVisible(any);
  }
}

QLineSeries* ChartDock::NewStretch(std::size_t i) {
  auto* stretch = new QLineSeries;
  stretch->setName(series_[i]->name());
  stretch->setPen(series_[i]->pen());
  stretch->setPointsVisible(true);
  chart_->addSeries(stretch);
  stretch->attachAxis(time_);
  stretch->attachAxis(axes_[static_cast<std::size_t>(kSeries[i].axis)]);
  for (QLegendMarker* marker : chart_->legend()->markers(stretch)) marker->setVisible(false);
  connect(stretch, &QLineSeries::hovered, this, &ChartDock::ShowNearest);
  return stretch;
}

// Each calibration as a vertical line across the voltage axis, its label at the top: the
// operation, and the result when it is not done.
void ChartDock::PlotMark(const ChartMark& mark) {
  const QColor colour = MarkColour(mark.result);
  MarkSeries drawn{new QLineSeries, new QScatterSeries};
  drawn.line->setName(mark.label);
  drawn.line->append(mark.seconds, axes_[0]->min());
  drawn.line->append(mark.seconds, axes_[0]->max());
  // Done: a dashed line; turned down or failed: dotted, in the result's colour.
  QPen pen(mark.result == OperationResult::Done ? Qt::DashLine : Qt::DotLine);
  pen.setColor(colour);
  pen.setWidthF(mark.result == OperationResult::Done ? 1.0 : 2.0);
  drawn.line->setPen(pen);
  drawn.tag->setName(mark.label);
  drawn.tag->append(mark.seconds, axes_[0]->max());
  drawn.tag->setMarkerSize(7);
  drawn.tag->setColor(colour);
  drawn.tag->setBorderColor(colour);
  drawn.tag->setPointLabelsFormat(mark.label);
  drawn.tag->setPointLabelsColor(colour);
  drawn.tag->setPointLabelsVisible(true);
  drawn.tag->setPointLabelsClipping(false);
  // A label left out for want of room is read by pointing at the mark.
  connect(drawn.tag, &QScatterSeries::hovered, this, [this, label = mark.label](const QPointF&, bool state) {
    if (state) {
      QToolTip::showText(QCursor::pos(), label, view_);
    } else {
      QToolTip::hideText();
    }
  });
  for (QXYSeries* s : {static_cast<QXYSeries*>(drawn.line), static_cast<QXYSeries*>(drawn.tag)}) {
    chart_->addSeries(s);
    s->attachAxis(time_);
    s->attachAxis(axes_[0]);
    // Named on the chart itself: the legend keeps to the values.
    for (QLegendMarker* marker : chart_->legend()->markers(s)) marker->setVisible(false);
  }
  markSeries_.push_back(drawn);
  end_ = std::max(end_, mark.seconds);
  LabelMarks();
}

// From left to right, a mark's label shows when it keeps clear of the last one shown: labels
// never overlap, and a mark close after another is named on hover.
void ChartDock::LabelMarks() {
  const QRectF area = chart_->plotArea();
  const double span = time_->max() - time_->min();
  if (area.width() <= 0.0 || span <= 0.0) return;
  const QFontMetricsF metrics(markSeries_.empty() ? chart_->font() : markSeries_.front().tag->pointLabelsFont());
  qreal lastRight = -std::numeric_limits<qreal>::infinity();
  for (const MarkSeries& mark : markSeries_) {
    const double seconds = mark.tag->at(0).x();
    const qreal centre = area.left() + (seconds - time_->min()) / span * area.width();
    const qreal half = metrics.horizontalAdvance(mark.tag->name()) / 2.0;
    const bool inside = seconds >= time_->min() && seconds <= time_->max();
    const bool shown = inside && centre - half >= lastRight + kLabelGap;
    if (shown) lastRight = centre + half;
    if (mark.tag->pointLabelsVisible() != shown) mark.tag->setPointLabelsVisible(shown);
  }
}

// The local time at `seconds` of the session, from the first reading or mark kept.
QDateTime ChartDock::WallTimeAt(double seconds) const {
  const bool fromReading = !readings_.empty() && (marks_.empty() || readings_.front().seconds <= marks_.front().seconds);
  const double anchor = fromReading ? readings_.front().seconds : marks_.front().seconds;
  const QDateTime when = fromReading ? readings_.front().when : marks_.front().when;
  return when.addMSecs(static_cast<qint64>(std::llround((seconds - anchor) * 1000.0)));
}

// Clock times at round steps, as many as the axis's width holds side by side.
void ChartDock::LabelTimes() {
  QStringList labels;
  QList<double> places;
  const double span = time_->max() - time_->min();
  if ((!readings_.empty() || !marks_.empty()) && span > 0.0) {
    const QFontMetricsF metrics(time_->labelsFont());
    const qreal width = std::max<qreal>(chart_->plotArea().width(), 100.0);
    const double room = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + kLabelGap;
    const double fits = std::max(1.0, std::floor(width / room));
    double step = kTimeSteps[std::size(kTimeSteps) - 1];
    for (const double candidate : kTimeSteps) {
      if (span / candidate <= fits) {
        step = candidate;
        break;
      }
    }
    // On round clock times: the first whole step of the local clock at or after the axis's start.
    const QDateTime first = WallTimeAt(time_->min());
    const qint64 local = first.toMSecsSinceEpoch() + static_cast<qint64>(first.offsetFromUtc()) * 1000;
    const auto stepMs = static_cast<qint64>(step * 1000.0);
    const qint64 ahead = (stepMs - local % stepMs) % stepMs;
    for (double at = time_->min() + static_cast<double>(ahead) / 1000.0; at <= time_->max(); at += step) {
      labels.append(WallTimeAt(at).toString(QStringLiteral("HH:mm:ss")));
      places.append(at);
    }
  }
  const auto same = [&] {
    if (labels != time_->categoriesLabels()) return false;
    for (qsizetype i = 0; i < labels.size(); ++i) {
      if (time_->endValue(labels[i]) != places[i]) return false;
    }
    return true;
  };
  // Nothing plotted: a bare axis, without a title standing alone.
  if (time_->isTitleVisible() != !labels.isEmpty()) time_->setTitleVisible(!labels.isEmpty());
  if (same()) return;
  for (const QString& label : time_->categoriesLabels()) time_->remove(label);
  for (qsizetype i = 0; i < labels.size(); ++i) time_->append(labels[i], places[i]);
}

bool ChartDock::DropOldest() {
  // A quarter of the capacity at a time: the plot is redrawn from the front once in that many readings.
  const std::size_t block = std::max<std::size_t>(capacity_ / 4, 1);
  if (nextReading_ - firstPlotted_ < capacity_ + block) return false;
  const std::size_t first = nextReading_ - capacity_;
  std::array<qsizetype, 4> dropped{};
  qsizetype droppedUnreadable = 0;
  for (std::size_t k = firstPlotted_; k < first; ++k) {
    const ChartReading& r = readings_[k];
    for (std::size_t i = 0; i < r.values.size(); ++i) dropped[i] += r.values[i] ? 1 : 0;
    if (std::any_of(r.values.begin(), r.values.end(), [](const auto& v) { return !v.has_value(); })) {
      ++droppedUnreadable;
    }
  }
  for (std::size_t i = 0; i < stretches_.size(); ++i) {
    std::deque<QLineSeries*>& stretches = stretches_[i];
    while (dropped[i] > 0) {
      QLineSeries* front = stretches.front();
      const qsizetype n = std::min(dropped[i], static_cast<qsizetype>(front->count()));
      front->removePoints(0, static_cast<int>(n));
      dropped[i] -= n;
      if (front->count() > 0 || stretches.size() == 1) continue;
      // The first stretch is the one named in the legend: the next one's points move into it.
      QLineSeries* next = stretches[1];
      if (front == series_[i]) {
        series_[i]->replace(next->points());
        stretches.erase(stretches.begin() + 1);
      } else {
        next = front;
        stretches.pop_front();
      }
      chart_->removeSeries(next);
      delete next;
    }
    if (stretches.size() == 1 && series_[i]->count() == 0) broken_[i] = false;
  }
  unreadable_->removePoints(0, static_cast<int>(droppedUnreadable));
  ShowUnreadableInLegend();
  firstPlotted_ = first;
  start_ = readings_[first].seconds;
  while (firstMark_ < nextMark_ && marks_[firstMark_].seconds < start_) {
    for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(markSeries_.front().line),
                               static_cast<QAbstractSeries*>(markSeries_.front().tag)}) {
      chart_->removeSeries(s);
      delete s;
    }
    markSeries_.pop_front();
    ++firstMark_;
  }
  low_.fill(std::numeric_limits<double>::infinity());
  high_.fill(-std::numeric_limits<double>::infinity());
  for (std::size_t k = firstPlotted_; k < nextReading_; ++k) {
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const auto axis = static_cast<std::size_t>(kSeries[i].axis);
      if (!readings_[k].values[i]) continue;
      low_[axis] = std::min(low_[axis], *readings_[k].values[i]);
      high_[axis] = std::max(high_[axis], *readings_[k].values[i]);
    }
  }
  FitAxes(true);
  return true;
}

void ChartDock::FitAxes(bool force) {
  const std::array<double, 3> least = {10.0, 2.0, 10.0};  // mV, °C, mA
  bool voltageMoved = false;
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    // Only a value outside the axis moves it: a reading inside leaves the axes as they are.
    const bool outside = low_[i] <= high_[i] && (low_[i] < axes_[i]->min() || high_[i] > axes_[i]->max());
    // An axis without a value plotted names no numbers.
    const bool plotted = low_[i] <= high_[i];
    if (axes_[i]->labelsVisible() != plotted) {
      axes_[i]->setLabelsVisible(plotted);
      axes_[i]->setTitleVisible(plotted);
    }
    if (!force && !outside) continue;
    const bool moved = Fit(axes_[i], low_[i], high_[i], least[i]);
    voltageMoved = voltageMoved || (i == 0 && moved);
  }
  // The time axis from the first reading plotted, with room to the right: it moves again once
  // the readings have filled that room.
  const double end = start_ + std::max(1.0, end_ - start_) * 1.05;
  if (force || end_ > time_->max() || start_ < time_->min()) {
    time_->setRange(start_, end);
    time_->applyNiceNumbers();
  }
  if (voltageMoved) PlaceOnVoltageAxis();
}

void ChartDock::PlaceOnVoltageAxis() {
  QList<QPointF> failed = unreadable_->points();
  for (QPointF& point : failed) point.setY(axes_[0]->min());
  unreadable_->replace(failed);
  for (const MarkSeries& mark : markSeries_) {
    const double seconds = mark.tag->at(0).x();
    mark.line->replace(QList<QPointF>{QPointF(seconds, axes_[0]->min()), QPointF(seconds, axes_[0]->max())});
    mark.tag->replace(QList<QPointF>{QPointF(seconds, axes_[0]->max())});
  }
}

void ChartDock::ShowNearest(const QPointF& point, bool state) {
  if (!state || readings_.empty()) {
    QToolTip::hideText();
    return;
  }
  QToolTip::showText(QCursor::pos(), DescribeNearest(point.x()), view_);
}

QString ChartDock::DescribeNearest(double seconds) const {
  if (readings_.empty()) return {};
  const auto nearest = std::min_element(readings_.begin(), readings_.end(), [&](const auto& a, const auto& b) {
    return std::abs(a.seconds - seconds) < std::abs(b.seconds - seconds);
  });
  QStringList lines{QStringLiteral("%1 s").arg(nearest->seconds, 0, 'f', 1)};
  for (std::size_t i = 0; i < nearest->values.size(); ++i) {
    const auto& v = nearest->values[i];
    lines.append(QStringLiteral("%1: %2").arg(QString::fromUtf8(kSeries[i].name),
                                              v ? QString::number(*v, 'f', 2) : QStringLiteral("unreadable")));
  }
  return lines.join(QLatin1Char('\n'));
}

bool ChartDock::ExportCsv(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&file);
  out << "seconds,voltage_mV,internal_C,external_C,current_mA,mark,time,dut\n";
  auto number = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
  auto stamp = [](const QDateTime& when, const QString& dut) {
    return QLatin1Char(',') + IsoLocalTime(when) + QLatin1Char(',') + QString::fromStdString(CsvCell(dut.toStdString()));
  };
  // Readings and marks in time order; a mark is a row of its own.
  std::size_t m = 0;
  auto markRow = [&](const ChartMark& mark) {
    out << number(mark.seconds, 3) << ",,,,," << mark.label << stamp(mark.when, mark.dut) << '\n';
  };
  for (const ChartReading& r : readings_) {
    for (; m < marks_.size() && marks_[m].seconds <= r.seconds; ++m) markRow(marks_[m]);
    out << number(r.seconds, 3);
    for (const auto& v : r.values) out << ',' << (v ? number(*v, 2) : QString());
    out << ',' << stamp(r.when, r.dut) << '\n';
  }
  for (; m < marks_.size(); ++m) markRow(marks_[m]);
  out.flush();
  return file.error() == QFileDevice::NoError;
}

bool ChartDock::ExportPng(const QString& path) const { return view_->grab().save(path, "PNG"); }

void ChartDock::AskExportCsv() {
  AskSavePath(this, QStringLiteral("Export chart as CSV"), QStringLiteral("chart.csv"), QStringLiteral("CSV files (*.csv)"),
              [this](const QString& path) {
                if (!ExportCsv(path)) {
                  OpenHostBox(this, QMessageBox::Warning, QStringLiteral("Chart"), QStringLiteral("Cannot write %1.").arg(path));
                }
              });
}

void ChartDock::AskExportPng() {
  AskSavePath(this, QStringLiteral("Export chart as PNG"), QStringLiteral("chart.png"), QStringLiteral("PNG images (*.png)"),
              [this](const QString& path) {
                if (!ExportPng(path)) {
                  OpenHostBox(this, QMessageBox::Warning, QStringLiteral("Chart"), QStringLiteral("Cannot write %1.").arg(path));
                }
              });
}

}  // namespace kv
