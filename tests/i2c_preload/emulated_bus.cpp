// The emulated i2c-dev bus: kernel I2C structures in, simulated-gauge transfers out.
#include "emulated_bus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/scenario.h"

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace kv::test {

namespace {

// An adapter that can do everything the gauge needs in either form.
constexpr unsigned long kAllFunctions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA;
// The block size of an SMBus block transfer.
constexpr std::size_t kSmbusBlockMax = I2C_SMBUS_BLOCK_MAX;
// What an I2C read clocks in after the bytes the gauge sends: a released bus.
constexpr std::uint8_t kReleasedBus = 0xFF;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

unsigned TrailingNumber(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9') --start;
  return start < path.size() ? static_cast<unsigned>(std::stoul(path.substr(start))) : 0U;
}

// The control's form of a 7-bit address: the 8-bit read form (0x0B -> 0x17).
std::int16_t ControlAddress(unsigned address7) { return static_cast<std::int16_t>((address7 << 1) | 1U); }

int Result(HostCode code) { return code == 0 ? 0 : -code; }

// "dataflash row <n> <32 bytes>" lines of a data-flash file into the scenario's rows.
std::string LoadDataFlash(const std::string& file, Scenario& scenario) {
  std::ifstream in(file);
  if (!in) return {};  // no file yet: the gauge starts from its defaults
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string dataflash, row;
    int n = -1;
    if (!(words >> dataflash >> row >> n) || dataflash != "dataflash" || row != "row") continue;
    if (n < 0 || n >= kDataFlashRows) return file + ": row " + std::to_string(n) + " out of range";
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

}  // namespace

BusSettings BusSettings::FromEnvironment() {
  BusSettings s;
  s.path = Env("KV_I2C_BUS");
  if (const std::string name = Env("KV_I2C_ADAPTER_NAME"); !name.empty()) s.adapterName = name;
  const std::string functions = Env("KV_I2C_FUNCS");
  s.functions = functions.empty() ? kAllFunctions : std::strtoul(functions.c_str(), nullptr, 0);
  const std::string maxWrite = Env("KV_I2C_MAX_WRITE");
  s.maxWriteMessage = maxWrite.empty() ? 0 : std::strtoul(maxWrite.c_str(), nullptr, 0);
  s.scenarioFile = Env("KV_I2C_SCENARIO");
  s.bench = Env("KV_I2C_BENCH");
  s.dataFlashFile = Env("KV_I2C_DATAFLASH");
  return s;
}

EmulatedBus::EmulatedBus(BusSettings settings) : settings_(std::move(settings)), minor_(TrailingNumber(settings_.path)) {}

std::string EmulatedBus::Attach() {
  address_ = 0;
  if (gauge_) return {};
  Scenario scenario;
  if (!settings_.scenarioFile.empty()) {
    ScenarioLoad load = LoadScenarioFile(settings_.scenarioFile);
    if (!load) return load.error;
    scenario = std::move(*load.scenario);
  }
  if (!settings_.dataFlashFile.empty()) {
    if (std::string error = LoadDataFlash(settings_.dataFlashFile, scenario); !error.empty()) return error;
  }
  std::istringstream assignments(settings_.bench);
  for (std::string assignment; assignments >> assignment;) {
    const auto equals = assignment.find('=');
    std::string error = "KV_I2C_BENCH: expected key=value, got " + assignment;
    if (equals == std::string::npos ||
        !SetBenchValue(scenario.bench, assignment.substr(0, equals), assignment.substr(equals + 1), &error)) {
      return error;
    }
  }
  gauge_ = std::make_unique<SimulatedGauge>(std::move(scenario));
  return {};
}

void EmulatedBus::Detach() {
  if (gauge_ && !settings_.dataFlashFile.empty()) SaveDataFlash();
}

void EmulatedBus::SaveDataFlash() const {
  std::ofstream out(settings_.dataFlashFile, std::ios::trunc);
  for (int n = 0; n < kDataFlashRows; ++n) {
    out << "dataflash row " << n;
    char hex[4];
    for (const std::uint8_t byte : gauge_->DataFlashRow(n)) {
      std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(byte));
      out << hex;
    }
    out << '\n';
  }
  out << "gauge calibrationMode=" << gauge_->InCalibrationMode() << " rawOutput=" << gauge_->InRawOutput() << '\n';
}

int EmulatedBus::Ioctl(unsigned long request, void* arg) {
  switch (request) {
    case I2C_FUNCS:
      *static_cast<unsigned long*>(arg) = settings_.functions;
      return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
      // The address comes by value.
      const auto address = reinterpret_cast<std::uintptr_t>(arg);
      if (address > 0x7F) return -EINVAL;
      address_ = static_cast<unsigned>(address);
      return 0;
    }
    case I2C_SMBUS:
      return Smbus(arg);
    case I2C_RDWR:
      return Rdwr(arg);
    default:
      return -ENOTTY;
  }
}

int EmulatedBus::Smbus(void* arg) {
  auto* args = static_cast<i2c_smbus_ioctl_data*>(arg);
  const bool read = args->read_write == I2C_SMBUS_READ;
  const auto command = static_cast<std::int16_t>(args->command);
  if (address_ == 0) return -EINVAL;  // no I2C_SLAVE yet
  std::int16_t target = ControlAddress(address_);
  switch (args->size) {
    case I2C_SMBUS_WORD_DATA: {
      if ((settings_.functions & (read ? I2C_FUNC_SMBUS_READ_WORD_DATA : I2C_FUNC_SMBUS_WRITE_WORD_DATA)) == 0) {
        return -EOPNOTSUPP;
      }
      if (!read) return Result(gauge_->WriteSMBusWord_(command, static_cast<std::int16_t>(args->data->word), target));
      std::int16_t word = 0;
      const HostCode code = gauge_->ReadSMBusWord_(command, word, target);
      if (code == 0) args->data->word = static_cast<std::uint16_t>(word);
      return Result(code);
    }
    case I2C_SMBUS_BLOCK_DATA: {
      if ((settings_.functions & (read ? I2C_FUNC_SMBUS_READ_BLOCK_DATA : I2C_FUNC_SMBUS_WRITE_BLOCK_DATA)) == 0) {
        return -EOPNOTSUPP;
      }
      if (!read) {
        const std::size_t count = args->data->block[0];
        if (count == 0 || count > kSmbusBlockMax) return -EINVAL;
        return Result(gauge_->WriteSMBusBlock(command, std::span<const std::uint8_t>(args->data->block + 1, count),
                                              static_cast<std::int16_t>(count), target));
      }
      std::array<std::uint8_t, 255> reply{};
      std::int16_t length = 0;
      if (const HostCode code = gauge_->ReadSMBusBlock_(command, reply, length, target); code != 0) return -code;
      // The kernel refuses a count beyond an SMBus block.
      if (length < 0 || static_cast<std::size_t>(length) > kSmbusBlockMax) return -EPROTO;
      args->data->block[0] = static_cast<std::uint8_t>(length);
      std::copy_n(reply.begin(), length, args->data->block + 1);
      return 0;
    }
    default:
      return -EOPNOTSUPP;
  }
}

int EmulatedBus::Rdwr(void* arg) {
  // A gauge on plain I2C sees the SMBus forms as wire bytes: a block read is a write of
  // the command, then a read of count and data; a block write is one write message of
  // command, count and data. A two-byte read after the command is a word read.
  if ((settings_.functions & I2C_FUNC_I2C) == 0) return -EOPNOTSUPP;
  const auto* args = static_cast<const i2c_rdwr_ioctl_data*>(arg);
  const i2c_msg* msgs = args->msgs;
  for (std::uint32_t i = 0; i < args->nmsgs; ++i) {
    if ((msgs[i].flags & I2C_M_RD) == 0 && settings_.maxWriteMessage != 0 &&
        msgs[i].len > settings_.maxWriteMessage) {
      return -EOPNOTSUPP;
    }
  }
  if (args->nmsgs == 2 && (msgs[0].flags & I2C_M_RD) == 0 && msgs[0].len == 1 && (msgs[1].flags & I2C_M_RD) != 0 &&
      msgs[0].addr == msgs[1].addr) {
    std::int16_t target = ControlAddress(msgs[0].addr);
    const auto command = static_cast<std::int16_t>(msgs[0].buf[0]);
    std::vector<std::uint8_t> wire;
    if (msgs[1].len == 2) {
      std::int16_t word = 0;
      if (const HostCode code = gauge_->ReadSMBusWord_(command, word, target); code != 0) return -code;
      wire = {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>((word >> 8) & 0xFF)};
    } else {
      std::array<std::uint8_t, 255> reply{};
      std::int16_t length = 0;
      if (const HostCode code = gauge_->ReadSMBusBlock_(command, reply, length, target); code != 0) return -code;
      wire.push_back(static_cast<std::uint8_t>(length));
      wire.insert(wire.end(), reply.begin(), reply.begin() + length);
    }
    wire.resize(std::max<std::size_t>(wire.size(), msgs[1].len), kReleasedBus);
    std::copy_n(wire.begin(), msgs[1].len, msgs[1].buf);
    return 2;
  }
  if (args->nmsgs == 1 && (msgs[0].flags & I2C_M_RD) == 0 && msgs[0].len >= 2) {
    std::int16_t target = ControlAddress(msgs[0].addr);
    const auto command = static_cast<std::int16_t>(msgs[0].buf[0]);
    const std::size_t count = msgs[0].buf[1];
    if (count + 2 == msgs[0].len) {
      const HostCode code = gauge_->WriteSMBusBlock(command, std::span<const std::uint8_t>(msgs[0].buf + 2, count),
                                                    static_cast<std::int16_t>(count), target);
      return code == 0 ? 1 : -code;
    }
    if (msgs[0].len == 3) {
      const auto word = static_cast<std::int16_t>(msgs[0].buf[1] | (msgs[0].buf[2] << 8));
      const HostCode code = gauge_->WriteSMBusWord_(command, word, target);
      return code == 0 ? 1 : -code;
    }
  }
  // Anything else is a conversation the gauge has no answer to.
  return -ENXIO;
}

}  // namespace kv::test
