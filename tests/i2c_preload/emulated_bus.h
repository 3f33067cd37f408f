// An i2c-dev bus node emulated at the kernel interface: the ioctls of /dev/i2c-N answered by the simulated gauge.
#pragma once

#include <memory>
#include <string>

#include "sim/simulated_gauge.h"

namespace kv::test {

// How the emulated bus is set up, from the environment of the process it is preloaded into:
//   KV_I2C_BUS           the node to emulate, e.g. /dev/i2c-93 (unset: nothing is emulated)
//   KV_I2C_ADAPTER_NAME  the adapter's kernel name (default "kv emulated SMBus adapter")
//   KV_I2C_FUNCS         what I2C_FUNCS reports, a number in C syntax (default: plain I2C and all SMBus transfers)
//   KV_I2C_MAX_WRITE     most bytes the adapter sends in one I2C write message (default: no limit)
//   KV_I2C_SCENARIO      a scenario file for the simulated gauge (default: the default bench)
//   KV_I2C_BENCH         bench values set after the scenario, "key=value" separated by spaces
//   KV_I2C_DATAFLASH     a file that keeps the data flash across runs, as on a gauge left on the
//                        bench: read at the first open when it exists, rewritten at every close
//                        ("dataflash row <n> <32 bytes>" for all rows, then a "gauge" line)
struct BusSettings {
  std::string path;
  std::string adapterName = "kv emulated SMBus adapter";
  unsigned long functions = 0;
  std::size_t maxWriteMessage = 0;
  std::string scenarioFile;
  std::string bench;
  std::string dataFlashFile;

  static BusSettings FromEnvironment();
};

// The bus: decodes the kernel's I2C structures and hands each transfer to the simulated gauge.
// Every call returns what the system call returns, or -errno.
class EmulatedBus {
 public:
  explicit EmulatedBus(BusSettings settings);

  const BusSettings& settings() const { return settings_; }
  // The minor number of the node: the N of /dev/i2c-N (0 when the name has no number).
  unsigned minor() const { return minor_; }

  // Called when the node is opened; loads the gauge (once per process). "" or why it cannot.
  std::string Attach();
  int Ioctl(unsigned long request, void* arg);
  // Called when the node is closed: writes the data-flash file.
  void Detach();

 private:
  int Smbus(void* arg);
  int Rdwr(void* arg);
  void SaveDataFlash() const;

  BusSettings settings_;
  unsigned minor_ = 0;
  std::unique_ptr<SimulatedGauge> gauge_;
  unsigned address_ = 0;  // 7-bit address claimed with I2C_SLAVE
};

}  // namespace kv::test
