// The bridge check run by nbcal.
#include "bus_check_run.h"

#include "smbus/bus_check.h"

namespace kv::nbcal {

int RunBusCheck(const GaugeChoice& gauge, std::ostream& out) {
  OpenFailure failure;
  std::unique_ptr<I2cDevLink> link = OpenI2cDevLink(gauge.path, gauge.address, &failure, LinuxI2cDevSystem());
  // A failed open still yields a check: UnopenedBus turns the failure into lines and a verdict, so
  // the output and status take the same form.
  const BusCheck check = link ? CheckBus(*link) : UnopenedBus(failure);
  for (const std::string& line : check.lines) out << line << '\n';
  out << check.VerdictLine() << std::endl;
  return check.ExitStatus();
}

}  // namespace kv::nbcal
