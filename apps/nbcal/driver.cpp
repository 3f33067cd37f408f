// The headless driver's order of work: every argument and step is checked before the bus is touched.
#include "driver.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "module_loader.h"
#include "options.h"
#include "session.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "smbus/i2c_address.h"
#include "smbus/i2c_dev_link.h"

namespace kv::nbcal {

namespace {

int Fail(std::ostream& err, int status, const std::string& why) {
  err << "nbcal: " << why << std::endl;
  return status;
}

}  // namespace

std::string CheckStepsForGauge(const std::vector<Step>& steps, bool simulated) {
  if (simulated) return {};
  for (const auto& step : steps) {
    if (step.kind == StepKind::Bench) return step.written + ": a bench step needs the simulated gauge";
  }
  return {};
}

int RunDriver(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const CommandLine commandLine = ParseCommandLine(arguments);
  if (!commandLine.error.empty()) return Fail(err, kExitUsage, commandLine.error);
  const Options& o = commandLine.options;
  if (o.help) {
    out << HelpText() << std::flush;
    return kExitOk;
  }
  const StepList steps = ParseSteps(o.stepWords);
  if (!steps.error.empty()) return Fail(err, kExitUsage, steps.error);
  const bool simulated = o.gauge.kind == GaugeKind::Simulated;
  if (auto why = CheckStepsForGauge(steps.steps, simulated); !why.empty()) return Fail(err, kExitUsage, why);

  Scenario scenario;
  if (simulated && !o.gauge.path.empty()) {
    ScenarioLoad load = LoadScenarioFile(o.gauge.path);
    if (!load) return Fail(err, kExitFailure, load.error);
    scenario = std::move(*load.scenario);
  }

  const std::string appDir = o.appDir.empty() ? ExecutableFolder() : o.appDir;
  if (appDir.empty()) return Fail(err, kExitFailure, "cannot find the folder of the nbcal executable; give --appdir");
  const LoadedModule loaded = LoadControlModule(ModulePath(appDir));
  if (loaded.module == nullptr) return Fail(err, kExitFailure, loaded.error);

  // With a real adapter, time is always real.
  Session session(*loaded.module, o.realTime || !simulated, scenario.clockStart, out, err);
  if (auto why = CheckControls(steps.steps, session.Controls()); !why.empty()) return Fail(err, kExitUsage, why);

  std::ofstream traceFile;
  std::ostream* trace = nullptr;
  if (o.traceFile) {
    if (*o.traceFile == "-") {
      trace = &out;
    } else {
      errno = 0;
      traceFile.open(*o.traceFile, std::ios::out | std::ios::trunc);
      if (!traceFile) {
        return Fail(err, kExitFailure,
                    "cannot open trace file " + *o.traceFile + ": " + std::strerror(errno != 0 ? errno : EIO));
      }
      trace = &traceFile;
    }
  }

  std::shared_ptr<SimulatedGauge> simulatedGauge;
  std::shared_ptr<HostLink> gauge;
  if (simulated) {
    simulatedGauge = std::make_shared<SimulatedGauge>(scenario);
    gauge = simulatedGauge;
  } else {
    if (const std::string hint = o.address ? EightBitFormHint(*o.address) : ""; !hint.empty()) {
      err << "nbcal: --address: " << hint << '\n';
    }
    std::string why;
    std::unique_ptr<I2cDevLink> link = OpenI2cDevLink(o.gauge.path, o.address, &why);
    if (!link) return Fail(err, kExitFailure, why);
    gauge = std::shared_ptr<HostLink>(std::move(link));
  }
  session.Connect(gauge, simulatedGauge.get(), trace);

  try {
    if (!o.noShow) session.Show();
    for (const auto& step : steps.steps) session.Run(step);
  } catch (const std::exception& e) {
    return Fail(err, kExitFailure, std::string("the run stopped: ") + e.what());
  }
  if (o.printPanel) session.PrintPanel();
  if (o.printContext) session.PrintContext();
  if (o.printDataFlash) session.PrintDataFlash();
  out << std::flush;
  return kExitOk;
}

}  // namespace kv::nbcal
