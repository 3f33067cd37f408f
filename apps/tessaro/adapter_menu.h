// The Adapter menu: the simulated gauge, a simulated gauge from a scenario file, or an I2C bus,
// one of them checked, the one the window uses.
#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "adapter/gauge_choice.h"

class QAction;
class QMenuBar;
class QWidget;

namespace kv {

class AdapterMenu : public QObject {
 public:
  struct Hooks {
    std::function<void(const GaugeChoice&)> choose;  // a new adapter was chosen
    std::function<void()> chooseBus;                 // the bus dialog is to be asked
  };

  AdapterMenu(QMenuBar* bar, QWidget* window, Hooks hooks);

  // The entry of the adapter in use checked (again, after a choice that did not happen).
  void Mark(const GaugeChoice& inUse);
  // Another adapter can be chosen only while nothing talks to the gauge.
  void SetEnabled(bool enabled);

 private:
  void ChooseScenario();

  QWidget* window_;
  Hooks hooks_;
  GaugeChoice inUse_;
  QAction* simulated_ = nullptr;
  QAction* scenario_ = nullptr;
  QAction* bus_ = nullptr;
};

}  // namespace kv
