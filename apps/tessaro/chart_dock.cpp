// The live chart.
#include "chart_dock.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFileDialog>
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
#include <algorithm>
#include <cmath>
#include <limits>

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

std::optional<double> Number(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Room above and below: a tenth of the span, at least `least` (whole ticks on a flat line).
void Fit(QValueAxis* axis, double low, double high, double least) {
  if (low > high) {
    low = 0.0;
    high = 1.0;
  }
  const double margin = std::max(least, (high - low) * 0.1);
  axis->setRange(low - margin, high + margin);
  axis->applyNiceNumbers();  // ticks on round values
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

ChartDock::ChartDock(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chart"));
  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignRight);
  // Room for the plot: a short dock still shows every axis's ticks.
  chart_->setMargins(QMargins(4, 2, 4, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  time_ = new QValueAxis;
  time_->setTitleText(QStringLiteral("s"));
  time_->setLabelFormat(QStringLiteral("%.0f"));
  chart_->addAxis(time_, Qt::AlignBottom);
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
  ChartReading reading{seconds, {Number(voltage), Number(internal), Number(external), Number(current)}};
  if (std::none_of(reading.values.begin(), reading.values.end(), [](const auto& v) { return v.has_value(); })) return;
  if (changedOnly && !readings_.empty() && readings_.back().values == reading.values) return;
  readings_.push_back(reading);
  if (!paused_) Redraw();
}

void ChartDock::AddMark(double seconds, const QString& label, OperationResult result) {
  marks_.push_back(ChartMark{seconds, label, result});
  if (!paused_) Redraw();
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

void ChartDock::Redraw() {
  // The line of a value breaks where a reading failed: each stretch after a gap is a series of
  // its own, drawn alike and named once in the legend.
  for (QAbstractSeries* s : chart_->series()) {
    if (s->property("stretch").toBool()) {
      chart_->removeSeries(s);
      delete s;
    }
  }
  std::array<double, 3> low{}, high{};
  low.fill(std::numeric_limits<double>::infinity());
  high.fill(-std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < series_.size(); ++i) {
    std::vector<QList<QPointF>> stretches(1);
    const auto axis = static_cast<std::size_t>(kSeries[i].axis);
    for (const ChartReading& r : readings_) {
      if (!r.values[i]) {
        if (!stretches.back().isEmpty()) stretches.emplace_back();
        continue;
      }
      stretches.back().append(QPointF(r.seconds, *r.values[i]));
      low[axis] = std::min(low[axis], *r.values[i]);
      high[axis] = std::max(high[axis], *r.values[i]);
    }
    series_[i]->replace(stretches.front());
    for (std::size_t k = 1; k < stretches.size(); ++k) {
      if (stretches[k].isEmpty()) continue;
      auto* stretch = new QLineSeries;
      stretch->setProperty("stretch", true);
      stretch->setName(series_[i]->name());
      stretch->setPen(series_[i]->pen());
      stretch->setPointsVisible(true);
      stretch->replace(stretches[k]);
      chart_->addSeries(stretch);
      stretch->attachAxis(time_);
      stretch->attachAxis(axes_[axis]);
      for (QLegendMarker* marker : chart_->legend()->markers(stretch)) marker->setVisible(false);
      connect(stretch, &QLineSeries::hovered, this, &ChartDock::ShowNearest);
    }
  }
  const std::array<double, 3> least = {10.0, 2.0, 10.0};  // mV, °C, mA
  for (std::size_t i = 0; i < axes_.size(); ++i) Fit(axes_[i], low[i], high[i], least[i]);
  // A reading with a value that could not be read: a marker at the foot of the chart.
  QList<QPointF> failed;
  for (const ChartReading& r : readings_) {
    if (std::any_of(r.values.begin(), r.values.end(), [](const auto& v) { return !v.has_value(); })) {
      failed.append(QPointF(r.seconds, axes_[0]->min()));
    }
  }
  unreadable_->replace(failed);
  for (QLegendMarker* marker : chart_->legend()->markers(unreadable_)) marker->setVisible(!failed.isEmpty());

  // Each calibration as a vertical line across the voltage axis, named in the legend once.
  for (QAbstractSeries* s : chart_->series()) {
    if (s->property("mark").toBool()) {
      chart_->removeSeries(s);
      delete s;
    }
  }
  for (std::size_t m = 0; m < marks_.size(); ++m) {
    const QColor colour = MarkColour(marks_[m].result);
    auto* line = new QLineSeries;
    line->setProperty("mark", true);
    line->setName(marks_[m].label);
    line->append(marks_[m].seconds, axes_[0]->min());
    line->append(marks_[m].seconds, axes_[0]->max());
    // Done: a dashed line; turned down or failed: dotted, in the result's colour.
    QPen pen(marks_[m].result == OperationResult::Done ? Qt::DashLine : Qt::DotLine);
    pen.setColor(colour);
    pen.setWidthF(marks_[m].result == OperationResult::Done ? 1.0 : 2.0);
    line->setPen(pen);
    chart_->addSeries(line);
    line->attachAxis(time_);
    line->attachAxis(axes_[0]);
    // Its label at the top of the line: the operation, and the result when it is not done.
    auto* tag = new QScatterSeries;
    tag->setProperty("mark", true);
    tag->setName(marks_[m].label);
    tag->append(marks_[m].seconds, axes_[0]->max());
    tag->setMarkerSize(7);
    tag->setColor(colour);
    tag->setBorderColor(colour);
    tag->setPointLabelsFormat(marks_[m].label);
    tag->setPointLabelsColor(colour);
    tag->setPointLabelsVisible(true);
    tag->setPointLabelsClipping(false);
    chart_->addSeries(tag);
    tag->attachAxis(time_);
    tag->attachAxis(axes_[0]);
    for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(line), static_cast<QAbstractSeries*>(tag)}) {
      for (QLegendMarker* marker : chart_->legend()->markers(s)) marker->setVisible(false);
    }
  }
  double end = 1.0;
  if (!readings_.empty()) end = std::max(end, readings_.back().seconds);
  if (!marks_.empty()) end = std::max(end, marks_.back().seconds);
  time_->setRange(0.0, end * 1.05);
  time_->applyNiceNumbers();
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
  out << "seconds,voltage_mV,internal_C,external_C,current_mA,mark\n";
  auto number = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
  // Readings and marks in time order; a mark is a row of its own.
  std::size_t m = 0;
  for (const ChartReading& r : readings_) {
    for (; m < marks_.size() && marks_[m].seconds <= r.seconds; ++m)
      out << number(marks_[m].seconds, 3) << ",,,,," << marks_[m].label << '\n';
    out << number(r.seconds, 3);
    for (const auto& v : r.values) out << ',' << (v ? number(*v, 2) : QString());
    out << ",\n";
  }
  for (; m < marks_.size(); ++m) out << number(marks_[m].seconds, 3) << ",,,,," << marks_[m].label << '\n';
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
