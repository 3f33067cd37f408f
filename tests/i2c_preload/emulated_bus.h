// An i2c-dev bus node emulated at the kernel interface: the ioctls of /dev/i2c-N answered as
// i2c-dev and the chosen bridge's driver answer them, with the simulated gauge on the wire.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bus_profile.h"
#include "wire_gauge.h"

namespace kv::test {

// How the emulated bus is set up, from the environment of the process it is preloaded into:
//   KV_I2C_BUS           the node to emulate, e.g. /dev/i2c-93 (unset: nothing is emulated)
//   KV_I2C_PROFILE       the bridge: generic (default), cp2112, ft260, mcp2221, i801, bcm2835, tiny-usb
//   KV_I2C_ADAPTER_NAME  overrides the profile's adapter name
//   KV_I2C_FUNCS         overrides what I2C_FUNCS reports, a number in C syntax
//   KV_I2C_BUSY_MS       after a data-flash row write the gauge acknowledges nothing for this long
//   KV_I2C_SCENARIO      a scenario file for the simulated gauge (default: the default bench)
//   KV_I2C_BENCH         bench values set after the scenario, "key=value" separated by spaces
//   KV_I2C_DATAFLASH     the gauge's state file, kept across runs as on a gauge left on the bench:
//                        read at the first open when it exists, rewritten after every transfer
//                        that writes ("dataflash row <n> <32 bytes>" for all rows, then "gauge" lines)
//   KV_I2C_COMPATIBLE    the adapter's device-tree compatible strings, separated by spaces
//                        ("brcm,bcm2711-i2c brcm,bcm2835-i2c"): sysfs gets its of_node
//   KV_I2C_VIRTUAL_TIME  1: the process's clocks run ahead by what it sleeps instead of sleeping
//                        (preload.cpp); also without KV_I2C_BUS, for a process on a real bus
//   KV_I2C_REAL_TIME_FILE  with KV_I2C_VIRTUAL_TIME: sleeps are real again once this file exists
//   KV_I2C_MUX_CHANNELS  a pca9548 at 0x70 on the bus with this many channels (the preload makes
//                        them nodes of their own, each with a gauge of its own; see preload.cpp)
struct BusSettings {
  std::string path;
  BusProfile profile;
  std::string profileError;  // a KV_I2C_PROFILE that names no profile
  int busyMs = 0;
  std::string scenarioFile;
  std::string bench;
  std::string dataFlashFile;
  int muxChannels = 0;
  std::vector<std::string> compatible;

  static BusSettings FromEnvironment();
};

// The bus: i2c-dev's own checks, then the driver's, then the wire. Every call returns what the
// system call returns, or -errno.
class EmulatedBus {
 public:
  explicit EmulatedBus(BusSettings settings);

  const BusSettings& settings() const { return settings_; }
  // The minor number of the node: the N of /dev/i2c-N (0 when the name has no number).
  unsigned minor() const { return minor_; }

  // Called when the node is opened; loads the gauge (once per process). "" or why it cannot.
  std::string Attach();
  int Ioctl(unsigned long request, void* arg);
  // Called when the node is closed: writes the state file.
  void Detach();

 private:
  int Smbus(void* arg);
  int Rdwr(void* arg);
  // The driver's master_xfer: its limits, then the wire. Messages done, or -errno.
  int DriverTransfer(WireMessage* messages, std::size_t count);
  // One transfer on the wire: 0, or the driver's errno for a NACK.
  int Wire(WireMessage* messages, std::size_t count);
  int SmbusOverWire(std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, void* data);

  BusSettings settings_;
  unsigned minor_ = 0;
  std::unique_ptr<WireGauge> gauge_;
  unsigned address_ = 0;  // 7-bit address claimed with I2C_SLAVE
};

}  // namespace kv::test
