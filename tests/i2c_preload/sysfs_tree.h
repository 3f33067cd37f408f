// The kernel's sysfs of I2C adapters and muxes, written as real folders and links under a test
// folder: what the adapter walks to find a mux channel's root bridge.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

// Writes adapter `bus` named `name` (a root adapter: a bridge) with its i2c-dev class entry,
// under <root>/devices/kv-emulated, and with `compatible` strings an of_node whose compatible
// property lists them. Returns the adapter's folder.
std::string WriteSysfsAdapter(const std::string& root, unsigned bus, const std::string& name,
                              const std::vector<std::string>& compatible = {});

// Writes a mux chip `muxName` at `address` on the adapter at `adapterDir` (bus `parentBus`),
// one channel adapter per entry of `channelBuses` (channel C is bus channelBuses[C], named
// "i2c-P-mux (chan_id C)" as the kernel names it), each with its `mux_device` link, the mux's
// `channel-C` links and the channels' i2c-dev class entries. Returns the channels' folders.
std::vector<std::string> WriteSysfsMux(const std::string& root, const std::string& adapterDir, unsigned parentBus,
                                       const std::string& muxName, unsigned address,
                                       const std::vector<unsigned>& channelBuses);

}  // namespace kv::test
