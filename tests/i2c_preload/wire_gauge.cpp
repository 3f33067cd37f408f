// The gauge on the wire: SMBus commands decoded from the bytes of I2C messages.
#include "wire_gauge.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/scenario.h"

namespace kv::test {

namespace {

constexpr std::uint16_t kGaugeAddress7 = 0x0B;
// The control's form of the gauge's address: 8-bit read form.
constexpr std::int16_t kControlAddress = 0x17;
// What a read clocks in after the bytes the gauge sends: a released bus.
constexpr std::uint8_t kReleasedBus = 0xFF;
// The gauge's block commands; every other command carries a word.
constexpr std::array<std::uint8_t, 4> kBlockCommands{0x20, 0x22, 0x23, 0x2F};
constexpr std::uint8_t kDataFlashBlock = 0x2F;

bool IsBlockCommand(int command) {
  return std::find(kBlockCommands.begin(), kBlockCommands.end(), command) != kBlockCommands.end();
}

}  // namespace

WireGauge::WireGauge(std::unique_ptr<SimulatedGauge> gauge, std::string stateFile, int busyAfterWriteMs)
    : gauge_(std::move(gauge)), stateFile_(std::move(stateFile)), busyAfterWrite_(busyAfterWriteMs) {}

bool WireGauge::Transfer(std::span<const WireMessage> messages) {
  command_ = -1;
  bool wrote = false;
  bool acknowledged = true;
  for (const WireMessage& message : messages) {
    // Busy programming its flash, the gauge does not even acknowledge its address.
    if (message.addr != kGaugeAddress7 || std::chrono::steady_clock::now() < busyUntil_) {
      acknowledged = false;
      break;
    }
    wrote = wrote || !message.read;
    if (!(message.read ? Read(message) : Write(message))) {
      acknowledged = false;
      break;
    }
  }
  if (wrote && !stateFile_.empty()) Save();
  return acknowledged;
}

bool WireGauge::Write(const WireMessage& message) {
  std::int16_t target = kControlAddress;
  if (message.len == 0) {
    // A quick write: the address alone. The gauge answers unless it is off the bus.
    std::int16_t word = 0;
    return gauge_->ReadSMBusWord_(0x0D, word, target) != ENXIO;
  }
  command_ = message.buf[0];
  const auto command = static_cast<std::int16_t>(command_);
  if (message.len == 1) return true;  // the command of a read that follows
  if (IsBlockCommand(command_)) {
    const std::size_t count = message.buf[1];
    // A block whose count does not match its bytes is taken byte by byte and then ignored.
    if (count + 2 != message.len) return true;
    const HostCode code = gauge_->WriteSMBusBlock(command, std::span<const std::uint8_t>(message.buf + 2, count),
                                                  static_cast<std::int16_t>(count), target);
    if (code == 0 && command_ == kDataFlashBlock) busyUntil_ = std::chrono::steady_clock::now() + busyAfterWrite_;
    return code == 0;
  }
  // A word command takes exactly two bytes, low first; a byte more or less is ignored.
  if (message.len != 3) return true;
  const auto word = static_cast<std::int16_t>(message.buf[1] | (message.buf[2] << 8));
  return gauge_->WriteSMBusWord_(command, word, target) == 0;
}

bool WireGauge::Read(const WireMessage& message) {
  std::int16_t target = kControlAddress;
  std::vector<std::uint8_t> wire;
  if (command_ < 0) {
    // A receive byte: no command was written, the gauge's output is a released bus.
    std::int16_t word = 0;
    if (gauge_->ReadSMBusWord_(0x0D, word, target) == ENXIO) return false;
  } else if (IsBlockCommand(command_)) {
    std::array<std::uint8_t, 255> reply{};
    std::int16_t length = 0;
    if (gauge_->ReadSMBusBlock_(static_cast<std::int16_t>(command_), reply, length, target) != 0) return false;
    wire.push_back(static_cast<std::uint8_t>(length));
    wire.insert(wire.end(), reply.begin(), reply.begin() + length);
  } else {
    std::int16_t word = 0;
    if (gauge_->ReadSMBusWord_(static_cast<std::int16_t>(command_), word, target) != 0) return false;
    wire = {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>((word >> 8) & 0xFF)};
  }
  wire.resize(std::max(wire.size(), message.len), kReleasedBus);
  std::copy_n(wire.begin(), message.len, message.buf);
  return true;
}

void WireGauge::Save() const {
  // Written whole to a new file of this process's own and renamed over the old: a reader never
  // sees half a state.
  const std::string temporary = stateFile_ + ".new." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (int n = 0; n < kDataFlashRows; ++n) {
      out << "dataflash row " << n;
      char hex[4];
      for (const std::uint8_t byte : gauge_->DataFlashRow(n)) {
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(byte));
        out << hex;
      }
      out << '\n';
    }
    const SimulatedGauge::KeptState kept = gauge_->Kept();
    out << "gauge calibrationMode=" << gauge_->InCalibrationMode() << " rawOutput=" << gauge_->InRawOutput() << '\n';
    out << "gauge state raw=" << kept.rawOutput << " block=" << kept.blockTarget << " row=" << kept.selectedRow
        << " identification=" << kept.identificationStep << " sequence=" << kept.sequence << '\n';
  }
  std::rename(temporary.c_str(), stateFile_.c_str());
}

std::string WireGauge::Load(const std::string& file, Scenario& scenario, SimulatedGauge::KeptState* kept,
                            bool* keptFound) {
  *keptFound = false;
  std::ifstream in(file);
  if (!in) return {};  // no file yet: the gauge starts from its defaults
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, second;
    if (!(words >> first >> second)) continue;
    if (first == "gauge" && second.starts_with("calibrationMode=")) {
      kept->calibrationMode = second == "calibrationMode=1";
      continue;
    }
    if (first == "gauge" && second == "state") {
      std::string raw, block, row, identification, sequence;
      if (!(words >> raw >> block >> row >> identification >> sequence)) return file + ": a short gauge state line";
      auto value = [](const std::string& pair) { return std::stoi(pair.substr(pair.find('=') + 1)); };
      kept->rawOutput = value(raw);
      kept->blockTarget = value(block);
      kept->selectedRow = value(row);
      kept->identificationStep = value(identification);
      kept->sequence = value(sequence);
      *keptFound = true;
      continue;
    }
    if (first != "dataflash" || second != "row") continue;
    int n = -1;
    if (!(words >> n) || n < 0 || n >= kDataFlashRows) return file + ": a row out of range";
    DataFlashRowBytes bytes{};
    for (auto& byte : bytes) {
      unsigned value = 0;
      if (!(words >> std::hex >> value) || value > 0xFF) return file + ": row " + std::to_string(n) + " is short";
      byte = static_cast<std::uint8_t>(value);
    }
    scenario.rows[n] = bytes;
  }
  return {};
}

std::unique_ptr<WireGauge> MakeWireGauge(const std::string& scenarioFile, const std::string& stateFile,
                                         const std::string& bench, int busyAfterWriteMs, std::string* error) {
  Scenario scenario;
  if (!scenarioFile.empty()) {
    ScenarioLoad load = LoadScenarioFile(scenarioFile);
    if (!load) {
      *error = load.error;
      return nullptr;
    }
    scenario = std::move(*load.scenario);
  }
  SimulatedGauge::KeptState kept;
  bool keptFound = false;
  if (!stateFile.empty()) {
    if (*error = WireGauge::Load(stateFile, scenario, &kept, &keptFound); !error->empty()) return nullptr;
  }
  std::istringstream assignments(bench);
  for (std::string assignment; assignments >> assignment;) {
    const auto equals = assignment.find('=');
    *error = "bench: expected key=value, got " + assignment;
    if (equals == std::string::npos ||
        !SetBenchValue(scenario.bench, assignment.substr(0, equals), assignment.substr(equals + 1), error)) {
      return nullptr;
    }
  }
  error->clear();
  auto gauge = std::make_unique<SimulatedGauge>(std::move(scenario));
  if (keptFound && !gauge->Restore(kept)) {
    *error = stateFile + ": a gauge state out of range";
    return nullptr;
  }
  return std::make_unique<WireGauge>(std::move(gauge), stateFile, busyAfterWriteMs);
}

}  // namespace kv::test
