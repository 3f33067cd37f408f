// The docks around the control's panel, in their first places: the bench and the instruments on
// the right, the chart beneath with the records and the log as tabs beside it.
#pragma once

#include "instruments_dock.h"

class QDockWidget;
class QMainWindow;

namespace kv {

class BenchPanel;
class ChartDock;
class LogDock;
class RecordsDock;

struct WindowDocks {
  QDockWidget* benchDock = nullptr;
  BenchPanel* bench = nullptr;
  QDockWidget* instrumentsDock = nullptr;
  InstrumentsDock* instruments = nullptr;
  QDockWidget* chartDock = nullptr;
  ChartDock* chart = nullptr;
  QDockWidget* recordsDock = nullptr;
  RecordsDock* records = nullptr;
  QDockWidget* logDock = nullptr;
  LogDock* log = nullptr;
};

// The docks added to `window`; the instruments and the records start hidden, shown from the
// View menu, and the chart is in front.
WindowDocks AddWindowDocks(QMainWindow& window, InstrumentsDock::Hooks instrumentsHooks);

}  // namespace kv
