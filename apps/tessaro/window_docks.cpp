// The docks around the control's panel.
#include "window_docks.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>

#include "bench_panel.h"
#include "chart_dock.h"
#include "log_dock.h"
#include "records_dock.h"

namespace kv {

namespace {

QDockWidget* NewDock(QMainWindow& window, const QString& title, const QString& name) {
  auto* dock = new QDockWidget(title, &window);
  dock->setObjectName(name);
  return dock;
}

// In a scroll area: the dock never holds the window at a size.
QScrollArea* ScrollAreaIn(QDockWidget* dock) {
  auto* area = new QScrollArea(dock);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  dock->setWidget(area);
  return area;
}

// Each time the dock shows in the window, it grows (never shrinks) to show its content's
// preferred height, up to half the window: rows that do not overlap, buttons at its foot in view.
void GrowToContentWhenShown(QMainWindow& window, QDockWidget* dock, QWidget* content) {
  QObject::connect(dock, &QDockWidget::visibilityChanged, dock, [&window, dock, content](bool visible) {
    if (!visible || dock->isFloating()) return;
    QTimer::singleShot(0, dock, [&window, dock, content] {
      if (!dock->isVisible() || dock->isFloating()) return;
      const int titleBar = dock->height() - dock->widget()->height();
      const int wanted = std::min(content->sizeHint().height() + titleBar + 4, window.height() / 2);
      if (dock->height() < wanted) window.resizeDocks({dock}, {wanted}, Qt::Vertical);
    });
  });
}

}  // namespace

WindowDocks AddWindowDocks(QMainWindow& window, InstrumentsDock::Hooks instrumentsHooks) {
  WindowDocks docks;
  docks.benchDock = NewDock(window, QStringLiteral("Bench"), QStringLiteral("benchDock"));
  QScrollArea* benchArea = ScrollAreaIn(docks.benchDock);
  docks.bench = new BenchPanel(benchArea);
  benchArea->setWidget(docks.bench);
  window.addDockWidget(Qt::RightDockWidgetArea, docks.benchDock);

  docks.instrumentsDock = NewDock(window, QStringLiteral("Instruments"), QStringLiteral("instrumentsDock"));
  QScrollArea* instrumentsArea = ScrollAreaIn(docks.instrumentsDock);
  docks.instruments = new InstrumentsDock(instrumentsArea, std::move(instrumentsHooks));
  instrumentsArea->setWidget(docks.instruments);
  window.addDockWidget(Qt::RightDockWidgetArea, docks.instrumentsDock);
  // Shown from View › Instruments: the panel and the bench keep the window's first layout.
  docks.instrumentsDock->hide();
  GrowToContentWhenShown(window, docks.instrumentsDock, docks.instruments);

  docks.chartDock = NewDock(window, QStringLiteral("Chart"), QStringLiteral("chartDock"));
  docks.chart = new ChartDock(docks.chartDock);
  docks.chartDock->setWidget(docks.chart);
  window.addDockWidget(Qt::BottomDockWidgetArea, docks.chartDock);

  docks.recordsDock = NewDock(window, QStringLiteral("Records"), QStringLiteral("recordsDock"));
  QScrollArea* recordsArea = ScrollAreaIn(docks.recordsDock);
  docks.records = new RecordsDock(recordsArea);
  recordsArea->setWidget(docks.records);
  window.addDockWidget(Qt::BottomDockWidgetArea, docks.recordsDock);
  // Beside the chart, shown from View › Records: the panel and the chart come first.
  window.tabifyDockWidget(docks.chartDock, docks.recordsDock);
  docks.recordsDock->hide();
  GrowToContentWhenShown(window, docks.recordsDock, docks.records);
  RecordsDock* records = docks.records;
  QObject::connect(docks.recordsDock, &QDockWidget::visibilityChanged, records, [records](bool visible) {
    if (visible) records->Refresh();
  });

  docks.logDock = NewDock(window, QStringLiteral("Log"), QStringLiteral("logDock"));
  docks.log = new LogDock(docks.logDock);
  docks.logDock->setWidget(docks.log);
  window.addDockWidget(Qt::BottomDockWidgetArea, docks.logDock);
  window.tabifyDockWidget(docks.chartDock, docks.logDock);
  docks.chartDock->raise();
  return docks;
}

}  // namespace kv
