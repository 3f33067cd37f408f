// Folders, name files and relative links laid out as the kernel lays out its adapters.
#include "sysfs_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kv::test {

namespace {

namespace fs = std::filesystem;

void WriteName(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  std::ofstream(dir / "name") << name << '\n';
}

// A link at `link` to `target`, relative as sysfs's links are.
void Link(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::remove(link);
  fs::create_symlink(target.lexically_relative(link.parent_path()), link);
}

// The i2c-dev class device of adapter `bus`, below the adapter, and its class entry.
void WriteI2cDev(const fs::path& root, const fs::path& adapterDir, unsigned bus) {
  const std::string node = "i2c-" + std::to_string(bus);
  const fs::path classDevice = adapterDir / "i2c-dev" / node;
  fs::create_directories(classDevice);
  Link(classDevice / "device", adapterDir);
  Link(root / "class/i2c-dev" / node, classDevice);
}

}  // namespace

std::string WriteSysfsAdapter(const std::string& root, unsigned bus, const std::string& name,
                              const std::vector<std::string>& compatible) {
  const fs::path dir = fs::absolute(root) / "devices/kv-emulated" / ("i2c-" + std::to_string(bus));
  WriteName(dir, name);
  if (!compatible.empty()) {
    // The kernel's property: each string ended by a NUL.
    fs::create_directories(dir / "of_node");
    std::ofstream property(dir / "of_node/compatible", std::ios::binary);
    for (const std::string& one : compatible) property << one << '\0';
  }
  WriteI2cDev(fs::absolute(root), dir, bus);
  return dir.string();
}

std::vector<std::string> WriteSysfsMux(const std::string& root, const std::string& adapterDir, unsigned parentBus,
                                       const std::string& muxName, unsigned address,
                                       const std::vector<unsigned>& channelBuses) {
  char client[32];
  std::snprintf(client, sizeof client, "%u-%04x", parentBus, address);
  const fs::path muxDir = fs::path(adapterDir) / client;
  WriteName(muxDir, muxName);
  std::vector<std::string> channels;
  for (std::size_t c = 0; c < channelBuses.size(); ++c) {
    const fs::path channelDir = muxDir / ("i2c-" + std::to_string(channelBuses[c]));
    WriteName(channelDir, "i2c-" + std::to_string(parentBus) + "-mux (chan_id " + std::to_string(c) + ")");
    Link(channelDir / "mux_device", muxDir);
    Link(muxDir / ("channel-" + std::to_string(c)), channelDir);
    WriteI2cDev(fs::absolute(root), channelDir, channelBuses[c]);
    channels.push_back(channelDir.string());
  }
  return channels;
}

}  // namespace kv::test
