// The View menu.
#include "view_menu.h"

#include <QAction>
#include <QDockWidget>
#include <QMenuBar>
#include <QToolBar>

#include "window_docks.h"

namespace kv {

void AddViewMenu(QMenuBar* bar, const WindowDocks& docks, QToolBar* tools) {
  QMenu* view = bar->addMenu(QStringLiteral("Vie&w"));
  const struct {
    QDockWidget* dock;
    const char* text;
  } entries[] = {
      {docks.benchDock, "B&ench"}, {docks.instrumentsDock, "&Instruments"}, {docks.chartDock, "C&hart"},
      {docks.recordsDock, "&Records"}, {docks.logDock, "&Log"},
  };
  for (const auto& entry : entries) {
    QAction* action = entry.dock->toggleViewAction();
    action->setText(QString::fromUtf8(entry.text));
    view->addAction(action);
  }
  // A dock shown from the menu comes to the front of the docks it shares its place with.
  for (QDockWidget* dock : {docks.chartDock, docks.recordsDock, docks.logDock}) {
    QObject::connect(dock->toggleViewAction(), &QAction::triggered, dock, [dock](bool shown) {
      if (shown) dock->raise();
    });
  }
  QAction* toolbar = tools->toggleViewAction();
  toolbar->setText(QStringLiteral("&Toolbar"));
  view->addAction(toolbar);
}

}  // namespace kv
