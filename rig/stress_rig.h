// A control on the simulated gauge, built afresh per run, and the operations the stress checks drive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gauge/gauge_context.h"
#include "control/nbcal.h"
#include "control/operations.h"
#include "platform/clock.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"
#include "platform/recording_message_boxes.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"

namespace kv::stress {

// The application directory the tests and benchmarks use: $KV_APP_DIR, else build/app.
std::string AppDir();

using kv::Operation;

// What one operation costs on a gauge that answers at once and well, tallied from the
// gauge procedures step by step: transfers on the bus (CheckForError calls not counted)
// and the waits it makes, in milliseconds.
struct OperationBudget {
  Operation operation;
  std::string_view name;
  int transfers;
  int waitMs;
};
const std::vector<OperationBudget>& Budgets();
std::string_view Name(Operation operation);

// The bench for an operation: values chosen so that every calibration changes row 0.
Scenario ScenarioFor(Operation operation);

// Messages, panel state and data flash after a run, as the checks look at them.
struct Outcome {
  std::vector<std::string> messages;
  bool controlsEnabled = false;
  bool timerEnabled = false;
  bool doneMark = false;  // the operation's done mark (calibrations only)
  std::array<std::string, 4> readings;  // measured voltage, internal, external temperature, current
};

class Rig {
 public:
  // The control is built on `clock`/`timer`; nothing is sent to the gauge yet.
  Rig(Operation operation, Clock& clock, ScanTimer& timer);
  Rig(Operation operation, const Scenario& scenario, Clock& clock, ScanTimer& timer);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Everything before the operation: start-up (except for the start-up operation itself)
  // and what the operator types in. `link` is what the control talks to (the gauge when null).
  void Prepare(std::shared_ptr<HostLink> link = nullptr);
  // The operation itself; returns false when a failure escaped it (its text in `escaped`).
  bool Run();
  Outcome Collect() const;

  Operation operation() const { return operation_; }
  SimulatedGauge& gauge() { return *gauge_; }
  std::shared_ptr<SimulatedGauge> sharedGauge() const { return gauge_; }
  NBCal& control() { return *control_; }
  RecordingMessageBoxes& messages() { return messages_; }
  const std::string& escaped() const { return escaped_; }

 private:
  Operation operation_;
  Scenario scenario_;
  GaugeContext context_;
  RecordingMessageBoxes messages_;
  FixedModuleLocation location_;
  DynamicDefinitionLibrary definitions_;
  std::shared_ptr<SimulatedGauge> gauge_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<NBCal> control_;
  std::string escaped_;
};

// How the whole job clicks a button; the control's own Click when empty. A caller may time the
// click, or send it through a recording session so that a calibration gets its entry.
using ClickButton = std::function<void(NBCal& control, std::string_view button)>;

struct WholeJobOptions {
  ClickButton click;
  // Called once start-up is done, before the first calibration (a recording session takes the
  // gauge's identity there).
  std::function<void(NBCal& control)> afterStartUp;
  // A reading once the load is switched on, and a last one at the end.
  bool readings = false;
};

// The whole calibration job as the operator runs it, on a rig built for Operation::StartUp and
// prepared: start-up; the load off for the coulomb counter and board offsets; the load on
// (-2000 mA, typed in) for the pack current; then voltage 4000 mV and both temperatures 25.0 °C.
// False when start-up let a failure escape (its text in rig.escaped()).
bool RunWholeJob(Rig& rig, const WholeJobOptions& options = {});

}  // namespace kv::stress
