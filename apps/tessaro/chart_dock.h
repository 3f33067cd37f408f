// The live chart: cell voltage, both temperatures and the current against time, one point per
// reading the panel showed, and a mark where each calibration ran. Pause, zoom, PNG and CSV.
#pragma once

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "operation_result.h"

class QAction;

class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class QCategoryAxis;

namespace kv {

struct ChartReading {
  double seconds = 0.0;
  // cell voltage (mV), internal and external temperature (°C), current (mA); none: unreadable
  std::array<std::optional<double>, 4> values;
  QDateTime when;  // the local time it was taken
  QString dut;     // the pack on the bench then
};

struct ChartMark {
  double seconds = 0.0;
  QString label;
  OperationResult result = OperationResult::Done;  // colours the mark
  QDateTime when;
  QString dut;
};

class ChartDock : public QWidget {
 public:
  // The plot shows the newest `plotted` readings and the marks among them; every reading stays
  // in readings() and in the CSV export. Qt Charts draws a series whole after each new point,
  // so a reading costs in proportion to the points plotted: 50 (100 s of continuous updates)
  // keeps that cost flat however long the session runs.
  static constexpr std::size_t kPlottedReadings = 50;
  explicit ChartDock(QWidget* parent, std::size_t plotted = kPlottedReadings);

  // A reading as the panel shows it (texts that are not numbers leave a gap). `changedOnly`: only
  // when it differs from the one before (the panel after a calibration, which may verify).
  void AddReading(double seconds, const QString& voltage, const QString& internal, const QString& external,
                  const QString& current, bool changedOnly = false);
  void AddMark(double seconds, const QString& label, OperationResult result = OperationResult::Done);
  const std::vector<ChartReading>& readings() const { return readings_; }
  const std::vector<ChartMark>& marks() const { return marks_; }
  // The pack the readings and marks from now on belong to.
  void SetDut(const QString& dut) { dut_ = dut; }
  // Where each reading's local time comes from (the system clock unless a test sets another).
  void SetWallClock(std::function<QDateTime()> now) { wallClock_ = std::move(now); }

  // While paused the readings are kept and the chart stands still.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // seconds,voltage_mV,internal_C,external_C,current_mA,mark,time,dut: time is ISO 8601 local
  // time with its offset from UTC.
  bool ExportCsv(const QString& path) const;
  bool ExportPng(const QString& path) const;
  // The hover read-out: the reading nearest to `seconds`, every value or "unreadable".
  QString DescribeNearest(double seconds) const;

 private:
  // A calibration mark as drawn: a vertical line and its label at the top.
  struct MarkSeries {
    QLineSeries* line = nullptr;
    QScatterSeries* tag = nullptr;
  };

  // Everything drawn again from the readings kept (a reset zoom, the end of a pause).
  void Redraw();
  // The readings and marks not yet drawn, appended to the plot.
  void PlotNew();
  void PlotMark(const ChartMark& mark);
  // Readings beyond the plot's capacity leave it, the oldest first, a block at a time; true
  // when some did (the axes are then fitted to what stays).
  bool DropOldest();
  // The unreadable markers named in the legend while there are any.
  void ShowUnreadableInLegend();
  void ClearPlot();
  // A new stretch of value `i` after a gap, drawn like the first and named once in the legend.
  QLineSeries* NewStretch(std::size_t i);
  // The axes around what is plotted; `force` fits them even when everything is inside already.
  void FitAxes(bool force);
  // The unreadable markers and the marks' lines follow the voltage axis's foot and top.
  void PlaceOnVoltageAxis();
  // The marks' labels that fit side by side over the plot; the time axis's clock times.
  void LabelMarks();
  void LabelTimes();
  QDateTime WallTimeAt(double seconds) const;
  void ResetZoom();
  void AskExportCsv();
  void AskExportPng();
  void ShowNearest(const QPointF& point, bool state);

  std::vector<ChartReading> readings_;
  std::vector<ChartMark> marks_;
  std::size_t capacity_;
  QString dut_;
  std::function<QDateTime()> wallClock_;
  bool paused_ = false;

  // What the plot shows: readings_[firstPlotted_, nextReading_) and marks_[firstMark_, nextMark_).
  std::size_t firstPlotted_ = 0;
  std::size_t nextReading_ = 0;
  std::size_t firstMark_ = 0;
  std::size_t nextMark_ = 0;
  // Per value: its stretches in time order (the first is series_[i]); a gap since the last point.
  std::array<std::deque<QLineSeries*>, 4> stretches_;
  std::array<bool, 4> broken_{};
  std::deque<MarkSeries> markSeries_;
  // The plotted values' extent per value axis, and the plotted time's.
  std::array<double, 3> low_{}, high_{};
  double start_ = 0.0;
  double end_ = 0.0;

  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  std::array<QLineSeries*, 4> series_{};
  std::array<QValueAxis*, 3> axes_{};  // voltage, temperature, current
  QCategoryAxis* time_ = nullptr;
  QScatterSeries* unreadable_ = nullptr;  // a marker per reading with a value that failed
  QAction* pause_ = nullptr;
};

}  // namespace kv
