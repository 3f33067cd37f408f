// tessaro's live chart: the CPU a reading costs as the session grows. The chart dock is shown as
// tessaro shows it (on Qt's offscreen platform) and fed a session of readings, each drawn before
// the next comes; the first and the tenth hundred are measured side by side in one run.
//   kv_chart_bench    the figures (about half a minute)
#include <QApplication>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "chart_dock.h"

namespace kv {
namespace {

using bench::CpuSeconds;
using bench::Line;
using bench::Median;

constexpr int kReadings = 1000;
constexpr int kHundred = 100;
constexpr int kSessions = 11;
constexpr double kReadingSeconds = 2.0;  // continuous updates read every two seconds

// One session: the CPU seconds of each hundred readings, each reading drawn as it comes.
std::vector<double> SessionCpu() {
  ChartDock chart(nullptr);
  chart.resize(1100, 300);  // the chart dock beneath the panel
  chart.show();
  QCoreApplication::processEvents();
  std::vector<double> hundreds;
  double began = CpuSeconds();
  for (int i = 0; i < kReadings; ++i) {
    const double t = i * kReadingSeconds;
    // A pack at rest with some noise, a calibration now and then, and a failed reading.
    const double wobble = std::sin(i * 0.37);
    chart.AddReading(t, QString::number(3990 + 5 * wobble, 'f', 0), QString::number(24 + wobble, 'f', 2),
                     QString::number(26.5 - wobble, 'f', 2),
                     i % 97 == 50 ? QStringLiteral("Err_Rd") : QString::number(-1953 + 20 * wobble, 'f', 0));
    if (i % 250 == 125) chart.AddMark(t + 1.0, QStringLiteral("Calibrating CC offset"));
    QCoreApplication::processEvents();  // the chart is painted, as in tessaro's event loop
    if ((i + 1) % kHundred == 0) {
      const double now = CpuSeconds();
      hundreds.push_back(now - began);
      began = now;
    }
  }
  return hundreds;
}

void ChartCost() {
  std::vector<double> first, tenth, ratio;
  for (int s = 0; s < kSessions; ++s) {
    const std::vector<double> hundreds = SessionCpu();
    first.push_back(hundreds.front() / kHundred * 1000.0);
    tenth.push_back(hundreds.back() / kHundred * 1000.0);
    ratio.push_back(hundreds.back() / hundreds.front());
  }
  Line("tessaro chart, CPU per reading, readings 1-100 (median of 11 sessions), ms", Median(first), 2);
  Line("tessaro chart, CPU per reading, readings 901-1000 (median of 11 sessions), ms", Median(tenth), 2);
  Line("tessaro chart, CPU per reading, tenth hundred / first hundred (median, bound 1.1)", Median(ratio), 3);
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  // No display needed: the chart is drawn off screen, as the screenshots are.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return kv::bench::RunBenchmark(argc, argv, "kv_chart_bench", [](std::string_view) { kv::ChartCost(); });
}
