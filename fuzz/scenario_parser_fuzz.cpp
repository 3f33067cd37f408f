// Fuzz target: the scenario parser on arbitrary text; a scenario it accepts must give a gauge that answers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/clock.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kv::ScenarioLoad load = kv::ParseScenario(text, "fuzz.ini");
  if (!load) {
    // A refusal names the file and the line.
    if (load.error.rfind("fuzz.ini:", 0) != 0) {
      std::fprintf(stderr, "refusal without file and line: %s\n", load.error.c_str());
      std::abort();
    }
    return 0;
  }
  const kv::Scenario& scenario = *load.scenario;
  if (scenario.clockStart < 0 || scenario.clockStart >= kv::kSecondsPerDay) std::abort();
  kv::SimulatedGauge gauge(scenario);
  std::int16_t address = kv::SimulatedGauge::kAddress;
  std::int16_t word = 0;
  for (int command : {0x08, 0x09, 0x0A, 0x0D, 0xB1}) gauge.ReadSMBusWord_(static_cast<std::int16_t>(command), word, address);
  gauge.WriteSMBusWord_(0x00, 0x010F, address);
  std::uint8_t row[33] = {};
  std::int16_t length = 0;
  gauge.ReadSMBusBlock_(0x2F, row, length, address);
  if (length < 0 || length > 33) std::abort();
  for (int n = 0; n < kv::kDataFlashRows; ++n) (void)kv::InitialDataFlashRow(scenario, n);
  return 0;
}
