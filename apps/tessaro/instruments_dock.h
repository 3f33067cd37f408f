// The "Instruments" dock: the bench's reference instruments by role, their latest readings, "Use
// readings" to fill the actual value boxes from them, and the load's current and switch.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "instruments/bench_instruments.h"
#include "records/station/reference_register.h"

class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;

namespace kv {

class ControlInstance;
class SimulatedGauge;

class InstrumentsDock : public QWidget {
 public:
  struct Hooks {
    std::function<ControlInstance*()> control;                  // null while there is none
    std::function<std::vector<records::Reference>()> register_;  // the station's register; empty: none in use
    std::function<void(const QString&)> note;                   // one line for the operator (status bar)
  };
  InstrumentsDock(QWidget* parent, Hooks hooks);
  ~InstrumentsDock() override;
  InstrumentsDock(const InstrumentsDock&) = delete;
  InstrumentsDock& operator=(const InstrumentsDock&) = delete;

  // The instruments for the gauge now connected: `choices` (Tessaro.ini's [instruments]), and with a
  // simulated gauge simulated ones for the roles left open. An instrument that cannot be opened
  // is said in the dock; the others are not opened then.
  void Open(const std::vector<instruments::InstrumentChoice>& choices, std::shared_ptr<SimulatedGauge> simulated);

  // Where each actual value box's text came from, as it stands: a box the dock filled keeps its
  // instrument's line until its text changes; every other box is "typed".
  std::vector<std::pair<std::string, std::string>> Sources() const;
  // A new pack: the readings the last one used are no source of its values, even where a box's
  // default reads the same.
  void ForgetFills() { filled_.clear(); }
  // Why the station's register refuses the calibration `button` starts, for the values this dock
  // typed that still stand; "" when it may go ahead.
  std::string CalibrationRefusal(std::string_view button) const;

  // The operator's buttons, also for tests.
  void ReadAll();
  void UseReadings();
  void SetLoad(double milliamperes);

 private:
  struct Row {
    instruments::Role role;
    QLabel* who;
    QLabel* value;
    int formRow;
    bool shown;  // temperature, or a thermometer per sensor: never both
  };
  // Beside the load's name: "off", "on, -2000 mA", "may be on", or "\u2013" before this window set it.
  void ShowLoadState(const QString& state);
  void Say(const QString& text, bool problem);
  void ShowWho();

  Hooks hooks_;
  std::unique_ptr<instruments::BenchInstruments> bench_;
  QFormLayout* form_;
  std::vector<Row> rows_;
  QLabel* loadWho_;
  QLabel* loadState_;  // off, on at what, or not known yet
  QDoubleSpinBox* loadCurrent_;
  QPushButton* loadOn_;
  QPushButton* loadOff_;
  QPushButton* use_;
  QPushButton* read_;
  QLabel* status_;
  struct Filled {
    std::string text;
    std::string source;
    instruments::Identity who;
  };
  std::map<std::string, Filled, std::less<>> filled_;  // actual box -> what the dock typed into it
};

}  // namespace kv
