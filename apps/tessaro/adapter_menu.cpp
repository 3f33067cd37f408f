// The Adapter menu.
#include "adapter_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QMenuBar>

namespace kv {

AdapterMenu::AdapterMenu(QMenuBar* bar, QWidget* window, Hooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {
  QMenu* menu = bar->addMenu(QStringLiteral("&Adapter"));
  // The group is exclusive, so checking one of the three entries unchecks the other two.
  auto* group = new QActionGroup(this);
  // An empty choice stands for the plain simulated gauge; Mark maps an empty path back to this
  // entry.
  simulated_ = menu->addAction(QStringLiteral("&Simulated gauge"), this, [this] { hooks_.choose({}); });
  scenario_ = menu->addAction(QStringLiteral("Simulated gauge from s&cenario..."), this, [this] { ChooseScenario(); });
  bus_ = menu->addAction(QStringLiteral("&I2C bus..."), this, [this] { hooks_.chooseBus(); });
  for (QAction* action : {simulated_, scenario_, bus_}) {
    action->setCheckable(true);
    group->addAction(action);
  }
}

void AdapterMenu::Mark(const GaugeChoice& inUse) {
  inUse_ = inUse;
  // An I2C choice checks the bus entry; otherwise an empty path checks the simulated entry and any
  // path checks the scenario entry.
  QAction* current = inUse.kind == GaugeChoice::Kind::I2c ? bus_
                     : inUse.path.empty()                ? simulated_
                                                         : scenario_;
  current->setChecked(true);
}

void AdapterMenu::SetEnabled(bool enabled) {
  for (QAction* action : {simulated_, scenario_, bus_}) action->setEnabled(enabled);
}

void AdapterMenu::ChooseScenario() {
  const QString path = QFileDialog::getOpenFileName(window_, QStringLiteral("Simulated gauge from scenario"), QString(),
                                                    QStringLiteral("Scenario files (*.ini);;All files (*)"));
  // The click already checked the scenario entry, so a cancelled dialog re-marks the adapter still
  // in use.
  if (path.isEmpty()) {
    Mark(inUse_);
    return;
  }
  // The chosen path goes to the hook; the menu keeps the previous choice as in use until Mark is
  // called again.
  hooks_.choose({GaugeChoice::Kind::Simulated, path.toStdString(), std::nullopt});
}

}  // namespace kv
