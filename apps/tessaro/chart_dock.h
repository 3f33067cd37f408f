// The live chart: cell voltage, both temperatures and the current against time, one point per
// reading the panel showed, and a mark where each calibration ran. Pause, zoom, PNG and CSV.
#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "operation_result.h"

class QAction;

class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace kv {

struct ChartReading {
  double seconds = 0.0;
  // cell voltage (mV), internal and external temperature (°C), current (mA); none: unreadable
  std::array<std::optional<double>, 4> values;
};

struct ChartMark {
  double seconds = 0.0;
  QString label;
  OperationResult result = OperationResult::Done;  // colours the mark
};

class ChartDock : public QWidget {
 public:
  explicit ChartDock(QWidget* parent);

  // A reading as the panel shows it (texts that are not numbers leave a gap). `changedOnly`: only
  // when it differs from the one before (the panel after a calibration, which may verify).
  void AddReading(double seconds, const QString& voltage, const QString& internal, const QString& external,
                  const QString& current, bool changedOnly = false);
  void AddMark(double seconds, const QString& label, OperationResult result = OperationResult::Done);
  const std::vector<ChartReading>& readings() const { return readings_; }
  const std::vector<ChartMark>& marks() const { return marks_; }

  // While paused the readings are kept and the chart stands still.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // seconds,voltage_mV,internal_C,external_C,current_mA,mark
  bool ExportCsv(const QString& path) const;
  bool ExportPng(const QString& path) const;
  // The hover read-out: the reading nearest to `seconds`, every value or "unreadable".
  QString DescribeNearest(double seconds) const;

 private:
  void Redraw();
  void ResetZoom();
  void AskExportCsv();
  void AskExportPng();
  void ShowNearest(const QPointF& point, bool state);

  std::vector<ChartReading> readings_;
  std::vector<ChartMark> marks_;
  bool paused_ = false;
  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  std::array<QLineSeries*, 4> series_{};
  std::array<QValueAxis*, 3> axes_{};  // voltage, temperature, current
  QValueAxis* time_ = nullptr;
  QScatterSeries* unreadable_ = nullptr;  // a marker per reading with a value that failed
  QAction* pause_ = nullptr;
};

}  // namespace kv
