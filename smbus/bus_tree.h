// Where an i2c-dev bus sits among the kernel's adapters: a multiplexer channel's way up through
// each mux to the root adapter, the bridge that really carries its transfers.
#pragma once

#include <string>
#include <vector>

namespace kv {

// One multiplexer between a channel's bus and the bus above it.
struct MuxHop {
  unsigned bus = 0;        // the channel's adapter number (the N of /dev/i2c-N)
  unsigned channel = 0;    // the mux's channel number (chan_id)
  std::string muxName;     // the mux chip's client name: "pca9548"
  std::string muxAddress;  // "0x70"; "" when the mux is not an I2C client
  unsigned parentBus = 0;  // the adapter the mux sits on
};

struct BusTree {
  unsigned bus = 0;
  std::vector<MuxHop> hops;  // from the bus up to the root; empty when the bus is no mux channel
  unsigned rootBus = 0;
  std::string rootName;      // the root adapter's name; "" when sysfs does not tell
  // The root adapter's device-tree compatible strings, most specific first ("brcm,bcm2711-i2c",
  // "brcm,bcm2835-i2c"); empty for an adapter without a device-tree node (USB, PCI).
  std::vector<std::string> rootCompatible;

  bool isChannel() const { return !hops.empty(); }
  // "channel 3 of pca9548 at 0x70 on i2c-7 (MCP2221 usb-i2c bridge)", one "channel ..." per
  // mux from the bus upwards; "" for a bus that is no mux channel.
  std::string Describe() const;
};

// The tree above adapter `bus`, read from the sysfs mounted at `sysfsRoot` ("/sys"): the
// i2c-dev node's `device` link to the adapter, each channel adapter's `mux_device` link to its
// mux, whose parent is the adapter it sits on, and the root's `of_node/compatible`. A bus sysfs
// says nothing of is its own root.
BusTree FindBusTree(const std::string& sysfsRoot, unsigned bus);

// The adapters sysfs lists whose tree passes through `bus`: the channels below it, at any depth.
std::vector<unsigned> ChannelsBelow(const std::string& sysfsRoot, unsigned bus);

// "/dev/i2c-7": the i2c-dev node of adapter `bus`.
std::string BusNodePath(unsigned bus);

}  // namespace kv
