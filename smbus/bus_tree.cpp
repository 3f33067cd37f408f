// The walk up the kernel's adapter tree through sysfs links.
#include "smbus/bus_tree.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace kv {

namespace {

namespace fs = std::filesystem;

// Muxes stacked deeper than this are taken for a loop in a broken tree.
constexpr int kMaxMuxDepth = 8;

// Reads only the first line of a sysfs attribute, without its newline. A missing or unreadable
// file gives "", which callers take to mean that sysfs does not tell.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Accepts only text that starts with `prefix` and goes on with nothing but decimal digits, because
// from_chars must use up the whole rest: "channel-3" with "channel-" gives 3, while "channel-3x",
// "channel-" or "x3" give nothing.
std::optional<unsigned> NumberAfter(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "i2c-7" -> 7.
std::optional<unsigned> AdapterNumber(const fs::path& adapterDir) {
  return NumberAfter(adapterDir.filename().string(), "i2c-");
}

// An I2C client's folder is named "<bus>-<4 hex digits of the address>": "7-0070" -> "0x70".
std::string ClientAddress(const fs::path& clientDir) {
  const std::string name = clientDir.filename().string();
  const std::size_t dash = name.find('-');
  // The part after the first dash must be exactly four characters long, so "7-70" and "7-00070"
  // give "".
  if (dash == std::string::npos || name.size() - dash - 1 != 4) return {};
  // Skipping the dash and two more characters keeps the last two of the four digits: for "7-0070"
  // the dash is at 1, substr(4) is "70", and the result is "0x70".
  const std::string hex = name.substr(dash + 3);
  return hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos ? "0x" + hex : std::string();
}

// The channel `channelDir` is of its mux: the kernel names a channel "i2c-7-mux (chan_id 3)";
// a channel given a name of its own is found among the mux's channel-C links.
std::optional<unsigned> ChannelNumber(const fs::path& channelDir, const fs::path& muxDir) {
  const std::string name = FirstLine(channelDir / "name");
  constexpr std::string_view kMark = "(chan_id ";
  // The chan_id form counts only when the name ends in ')'. The text between the mark and that ')'
  // must be all decimal digits, since NumberAfter with an empty prefix rejects anything else.
  if (const std::size_t at = name.rfind(kMark); at != std::string::npos && name.back() == ')') {
    const std::string_view digits = std::string_view(name).substr(at + kMark.size(), name.size() - at - kMark.size() - 1);
    if (auto number = NumberAfter(digits, "")) return number;
  }
  std::error_code error;
  // Fallback: a channel-C entry in the mux folder counts only when it resolves to the same file as
  // channelDir. An unreadable folder leaves the loop empty and the channel unknown.
  for (const fs::directory_entry& entry : fs::directory_iterator(muxDir, error)) {
    const auto number = NumberAfter(entry.path().filename().string(), "channel-");
    if (number && fs::equivalent(entry.path(), channelDir, error)) return number;
  }
  return std::nullopt;
}

// A device-tree compatible property: strings each ended by a NUL.
std::vector<std::string> CompatibleStrings(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> strings;
  // Splits on NUL and drops empty pieces, so a trailing NUL or a missing file adds no entry. The
  // order in the file is kept.
  for (std::string one; std::getline(in, one, '\0');) {
    if (!one.empty()) strings.push_back(one);
  }
  return strings;
}

}  // namespace

std::string BusTree::Describe() const {
  std::string text;
  for (const MuxHop& hop : hops) {
    if (!text.empty()) text += ", ";
    text += "channel " + std::to_string(hop.channel) + " of " + (hop.muxName.empty() ? "a mux" : hop.muxName);
    if (!hop.muxAddress.empty()) text += " at " + hop.muxAddress;
    text += " on i2c-" + std::to_string(hop.parentBus);
  }
  // The root's name is added only after at least one hop, so a bus that is no channel describes as
  // "".
  if (!text.empty() && !rootName.empty()) text += " (" + rootName + ")";
  return text;
}

BusTree FindBusTree(const std::string& sysfsRoot, unsigned bus) {
  BusTree tree;
  tree.bus = bus;
  tree.rootBus = bus;
  // With no sysfs root, the bus is its own root, with no hops and no names.
  if (sysfsRoot.empty()) return tree;
  std::error_code error;
  // Resolves the i2c-dev node's device link to the adapter's real folder. The mux_device links and
  // parent_path below rely on this canonical path.
  fs::path adapter = fs::canonical(fs::path(sysfsRoot) / "class/i2c-dev" / ("i2c-" + std::to_string(bus)) / "device", error);
  if (error) return tree;
  // At most kMaxMuxDepth + 1 hops are recorded. A loop in the links stops there, and the last
  // adapter reached is taken as the root.
  for (int depth = 0; depth <= kMaxMuxDepth; ++depth) {
    const fs::path muxDir = fs::canonical(adapter / "mux_device", error);
    if (error) break;  // no mux above: this adapter is the root
    const fs::path parent = muxDir.parent_path();
    const auto parentBus = AdapterNumber(parent);
    const auto channel = ChannelNumber(adapter, muxDir);
    // A mux whose parent is no i2c-N folder, or whose channel cannot be found, ends the walk and
    // leaves the current adapter as the root.
    if (!parentBus || !channel) break;
    // Each hop's bus is the adapter just below its mux, and rootBus then moves up: for i2c-9 on
    // channel 3 of a mux on i2c-7, the hop is {9, 3, name, address, 7} and rootBus becomes 7.
    tree.hops.push_back({tree.rootBus, *channel, FirstLine(muxDir / "name"), ClientAddress(muxDir), *parentBus});
    tree.rootBus = *parentBus;
    adapter = parent;
  }
  tree.rootName = FirstLine(adapter / "name");
  tree.rootCompatible = CompatibleStrings(adapter / "of_node/compatible");
  return tree;
}

std::vector<unsigned> ChannelsBelow(const std::string& sysfsRoot, unsigned bus) {
  std::vector<unsigned> channels;
  if (sysfsRoot.empty()) return channels;
  std::error_code error;
  // Builds the tree of every listed adapter except `bus` and keeps those with any hop whose parent
  // is `bus`. Each hop on the way up is checked, so channels of muxes nested below `bus` count
  // too.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(sysfsRoot) / "class/i2c-dev", error)) {
    const auto number = AdapterNumber(entry.path());
    if (!number || *number == bus) continue;
    const BusTree tree = FindBusTree(sysfsRoot, *number);
    const bool below = std::any_of(tree.hops.begin(), tree.hops.end(), [&](const MuxHop& hop) { return hop.parentBus == bus; });
    if (below) channels.push_back(*number);
  }
  // Directory order is unspecified, so the result is sorted into ascending bus numbers.
  std::sort(channels.begin(), channels.end());
  return channels;
}

std::string BusNodePath(unsigned bus) { return "/dev/i2c-" + std::to_string(bus); }

}  // namespace kv
