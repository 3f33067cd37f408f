// The simulated gauge as the wire sees it: I2C messages in, an acknowledge or not and bytes out.
// It decodes a write by its command byte, as a real gauge knows its own command table, and keeps
// its state in a file across processes, as a real gauge keeps it across a crash of the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sim/simulated_gauge.h"

namespace kv::test {

// One I2C message of a transfer (start ... stop).
struct WireMessage {
  std::uint16_t addr = 0;
  bool read = false;
  std::uint8_t* buf = nullptr;
  std::size_t len = 0;
};

// Whatever answers on a bus segment: whole transfers in, an acknowledge or not out.
class WireDevice {
 public:
  virtual ~WireDevice() = default;
  // One transfer: false when nothing acknowledged (an address or a byte).
  virtual bool Transfer(std::span<const WireMessage> messages) = 0;
};

class WireGauge : public WireDevice {
 public:
  // `address7`: where the gauge answers. `busyAfterWriteMs`: after a data-flash row write the
  // gauge acknowledges nothing for this long, as a gauge busy programming its flash.
  WireGauge(std::unique_ptr<SimulatedGauge> gauge, std::string stateFile, int busyAfterWriteMs);

  // One transfer: false when the gauge did not acknowledge (its address or a byte).
  bool Transfer(std::span<const WireMessage> messages) override;

  // The state file: "dataflash row <n> <32 bytes>" for every row, then two "gauge" lines.
  void Save() const;
  // Reads the state file into `scenario` (rows) and *kept (the gauge's modes). "" or why not.
  static std::string Load(const std::string& file, Scenario& scenario, SimulatedGauge::KeptState* kept,
                          bool* keptFound);

  SimulatedGauge& gauge() { return *gauge_; }
  // A new busy time after a row write; a busy time under way ends (the flash programmed).
  void SetBusyAfterWrite(std::chrono::milliseconds busy) {
    busyAfterWrite_ = busy;
    busyUntil_ = {};
  }

 private:
  bool Write(const WireMessage& message);
  bool Read(const WireMessage& message);

  std::unique_ptr<SimulatedGauge> gauge_;
  std::string stateFile_;
  std::chrono::milliseconds busyAfterWrite_;
  std::chrono::steady_clock::time_point busyUntil_{};
  int command_ = -1;  // the command byte written in this transfer, -1 for none
};

// The gauge on the wire from a scenario file ("" for the default bench), its state file kept across
// runs ("" for none; read when it exists), bench values "key=value ..." set after the scenario, and
// its busy time after a data-flash row write. Null, with *error saying why, when one of them is wrong.
std::unique_ptr<WireGauge> MakeWireGauge(const std::string& scenarioFile, const std::string& stateFile,
                                         const std::string& bench, int busyAfterWriteMs, std::string* error);

}  // namespace kv::test
