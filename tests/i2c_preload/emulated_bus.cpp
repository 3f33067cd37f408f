// The emulated i2c-dev bus: i2c-dev's checks, the chosen driver's limits and errnos, the gauge on the wire.
#include "emulated_bus.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "sim/scenario.h"

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace kv::test {

namespace {

constexpr std::size_t kSmbusBlockMax = I2C_SMBUS_BLOCK_MAX;
// i2c-dev's own limit on one message (i2cdev_ioctl_rdwr()).
constexpr std::size_t kMaxMessageLength = 8192;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

unsigned TrailingNumber(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9') --start;
  return start < path.size() ? static_cast<unsigned>(std::stoul(path.substr(start))) : 0U;
}

// The function bit that an SMBus transfer of `size` in direction `readWrite` needs.
unsigned long FunctionFor(std::uint8_t readWrite, std::uint32_t size) {
  const bool read = readWrite == I2C_SMBUS_READ;
  switch (size) {
    case I2C_SMBUS_QUICK: return I2C_FUNC_SMBUS_QUICK;
    case I2C_SMBUS_BYTE: return read ? I2C_FUNC_SMBUS_READ_BYTE : I2C_FUNC_SMBUS_WRITE_BYTE;
    case I2C_SMBUS_BYTE_DATA: return read ? I2C_FUNC_SMBUS_READ_BYTE_DATA : I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
    case I2C_SMBUS_WORD_DATA: return read ? I2C_FUNC_SMBUS_READ_WORD_DATA : I2C_FUNC_SMBUS_WRITE_WORD_DATA;
    case I2C_SMBUS_PROC_CALL: return I2C_FUNC_SMBUS_PROC_CALL;
    case I2C_SMBUS_BLOCK_DATA: return read ? I2C_FUNC_SMBUS_READ_BLOCK_DATA : I2C_FUNC_SMBUS_WRITE_BLOCK_DATA;
    case I2C_SMBUS_I2C_BLOCK_DATA: return read ? I2C_FUNC_SMBUS_READ_I2C_BLOCK : I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
    case I2C_SMBUS_BLOCK_PROC_CALL: return I2C_FUNC_SMBUS_BLOCK_PROC_CALL;
    default: return ~0UL;
  }
}

}  // namespace

BusSettings BusSettings::FromEnvironment() {
  BusSettings s;
  s.path = Env("KV_I2C_BUS");
  const std::string key = Env("KV_I2C_PROFILE");
  if (std::optional<BusProfile> profile = FindBusProfile(key.empty() ? "generic" : key)) {
    s.profile = *profile;
  } else {
    s.profile = *FindBusProfile("generic");
    s.profileError = "KV_I2C_PROFILE: no profile " + key + " (" + BusProfileKeys() + ")";
  }
  // Overrides keep their text alive for the whole process: the profile holds views.
  static const std::string name = Env("KV_I2C_ADAPTER_NAME");
  if (!name.empty()) s.profile.adapterName = name;
  if (const std::string functions = Env("KV_I2C_FUNCS"); !functions.empty()) {
    s.profile.functions = std::strtoul(functions.c_str(), nullptr, 0);
  }
  if (const std::string busy = Env("KV_I2C_BUSY_MS"); !busy.empty()) s.busyMs = std::atoi(busy.c_str());
  s.scenarioFile = Env("KV_I2C_SCENARIO");
  s.bench = Env("KV_I2C_BENCH");
  s.dataFlashFile = Env("KV_I2C_DATAFLASH");
  std::istringstream compatible(Env("KV_I2C_COMPATIBLE"));
  for (std::string one; compatible >> one;) s.compatible.push_back(one);
  if (const std::string channels = Env("KV_I2C_MUX_CHANNELS"); !channels.empty()) {
    s.muxChannels = std::clamp(std::atoi(channels.c_str()), 0, 16);
  }
  return s;
}

EmulatedBus::EmulatedBus(BusSettings settings) : settings_(std::move(settings)), minor_(TrailingNumber(settings_.path)) {}

std::string EmulatedBus::Attach() {
  address_ = 0;
  if (gauge_) return {};
  if (!settings_.profileError.empty()) return settings_.profileError;
  std::string error;
  gauge_ = MakeWireGauge(settings_.scenarioFile, settings_.dataFlashFile, settings_.bench, settings_.busyMs, &error);
  return error;
}

void EmulatedBus::Detach() {
  if (gauge_ && !settings_.dataFlashFile.empty()) gauge_->Save();
}

int EmulatedBus::Ioctl(unsigned long request, void* arg) {
  // As i2cdev_ioctl(): arguments other than pointers come by value.
  const auto value = reinterpret_cast<std::uintptr_t>(arg);
  switch (request) {
    case I2C_FUNCS:
      *static_cast<unsigned long*>(arg) = settings_.profile.functions;
      return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
      if (value > 0x7F) return -EINVAL;
      address_ = static_cast<unsigned>(value);
      return 0;
    case I2C_TENBIT:
      // i2cdev_ioctl() takes any value without asking the adapter; a 10-bit transfer then fails
      // in the driver. The flag is not carried onto this bus's transfers.
      return 0;
    case I2C_PEC:
      return 0;
    case I2C_RETRIES:
      return value > INT_MAX ? -EINVAL : 0;
    case I2C_TIMEOUT:
      return value > INT_MAX / 10 ? -EINVAL : 0;
    case I2C_SMBUS:
      return Smbus(arg);
    case I2C_RDWR:
      return Rdwr(arg);
    default:
      return -ENOTTY;
  }
}

int EmulatedBus::Wire(WireMessage* messages, std::size_t count) {
  return gauge_->Transfer(std::span<const WireMessage>(messages, count)) ? 0 : -settings_.profile.nackErrno;
}

int EmulatedBus::DriverTransfer(WireMessage* messages, std::size_t count) {
  const BusProfile& p = settings_.profile;
  if (!p.plainI2c) return -EOPNOTSUPP;  // no master_xfer: i2c_transfer() refuses
  if (p.maxMessages != 0 && count > p.maxMessages) return -p.limitErrno;
  if (p.maxMessages == 2 && count == 2) {
    // Only a write then a read of the same device, as one combined transfer.
    if (messages[0].read || !messages[1].read || messages[0].addr != messages[1].addr) return -p.limitErrno;
    if (p.maxWriteBeforeRead != 0 && messages[0].len > p.maxWriteBeforeRead) return -p.writeBeforeReadErrno;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (p.readOnlyLast && messages[i].read && i + 1 < count) return -EOPNOTSUPP;
    if (p.noZeroLengthRead && messages[i].read && messages[i].len == 0) return -EOPNOTSUPP;
    if (p.maxRead != 0 && messages[i].read && (messages[i].len == 0 || messages[i].len > p.maxRead)) return -EINVAL;
  }
  if (count == 1 && !messages[0].read && p.maxWrite != 0 && messages[0].len > p.maxWrite) {
    if (p.tooLongWriteErrno != 0) return -p.tooLongWriteErrno;
    // Sent in chunks, each its own transfer with its own start and stop.
    for (std::size_t offset = 0; offset < messages[0].len; offset += p.writeChunk) {
      WireMessage chunk{messages[0].addr, false, messages[0].buf + offset,
                        std::min(p.writeChunk, messages[0].len - offset)};
      if (const int r = Wire(&chunk, 1); r < 0) return r;
    }
    return 1;
  }
  const int r = Wire(messages, count);
  return r < 0 ? r : static_cast<int>(count);
}

int EmulatedBus::Rdwr(void* arg) {
  // i2cdev_ioctl() and i2cdev_ioctl_rdwr(): the checks i2c-dev makes before any driver sees them.
  const auto* args = static_cast<const i2c_rdwr_ioctl_data*>(arg);
  if (args == nullptr) return -EFAULT;
  if (args->msgs == nullptr || args->nmsgs == 0 || args->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return -EINVAL;
  std::vector<std::vector<std::uint8_t>> buffers(args->nmsgs);
  std::vector<WireMessage> messages(args->nmsgs);
  for (std::uint32_t i = 0; i < args->nmsgs; ++i) {
    const i2c_msg& msg = args->msgs[i];
    if (msg.len > kMaxMessageLength) return -EINVAL;
    if (msg.buf == nullptr && msg.len > 0) return -EFAULT;  // memdup_user() of a bad pointer
    const bool read = (msg.flags & I2C_M_RD) != 0;
    if ((msg.flags & I2C_M_RECV_LEN) != 0) {
      if (!read || msg.len < 1 || msg.buf[0] < 1 || msg.len < msg.buf[0] + kSmbusBlockMax) return -EINVAL;
      return -EOPNOTSUPP;  // no driver here reads a length from the device
    }
    if ((msg.flags & I2C_M_TEN) != 0) return -EINVAL;
    // i2c-dev works on a copy: a failed transfer leaves the caller's buffers alone.
    buffers[i].assign(msg.buf, msg.buf + msg.len);
    messages[i] = WireMessage{msg.addr, read, buffers[i].data(), msg.len};
  }
  const int r = DriverTransfer(messages.data(), messages.size());
  if (r < 0) return r;
  for (std::uint32_t i = 0; i < args->nmsgs; ++i) {
    if (messages[i].read) std::copy(buffers[i].begin(), buffers[i].end(), args->msgs[i].buf);
  }
  return r;
}

int EmulatedBus::Smbus(void* arg) {
  // i2cdev_ioctl_smbus(): sizes and directions checked, the data worked on in a zeroed copy.
  const auto* args = static_cast<const i2c_smbus_ioctl_data*>(arg);
  if (args == nullptr) return -EFAULT;
  std::uint32_t size = args->size;
  const std::uint8_t readWrite = args->read_write;
  switch (size) {
    case I2C_SMBUS_QUICK: case I2C_SMBUS_BYTE: case I2C_SMBUS_BYTE_DATA: case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL: case I2C_SMBUS_BLOCK_DATA: case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA: case I2C_SMBUS_BLOCK_PROC_CALL:
      break;
    default:
      return -EINVAL;
  }
  if (readWrite != I2C_SMBUS_READ && readWrite != I2C_SMBUS_WRITE) return -EINVAL;
  const bool noData = size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && readWrite == I2C_SMBUS_WRITE);
  if (noData) return SmbusOverWire(readWrite, args->command, size, nullptr);
  if (args->data == nullptr) return -EINVAL;
  const std::size_t dataSize = size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA ? 1
                               : size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL ? 2
                                                                                            : sizeof args->data->block;
  i2c_smbus_data temp{};
  if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || size == I2C_SMBUS_I2C_BLOCK_DATA ||
      readWrite == I2C_SMBUS_WRITE) {
    std::memcpy(&temp, args->data, dataSize);
  }
  if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
    size = I2C_SMBUS_I2C_BLOCK_DATA;
    if (readWrite == I2C_SMBUS_READ) temp.block[0] = kSmbusBlockMax;
  }
  // The core refuses a block write, I2C block write or block process call of no bytes or more
  // than 32 before any driver or its functions are asked (seen through Linux 6.1's own
  // i2c-tiny-usb and hid-cp2112 in the test VM).
  const bool blockOut = size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_I2C_BLOCK_DATA ||
                        size == I2C_SMBUS_BLOCK_PROC_CALL;
  if (readWrite == I2C_SMBUS_WRITE && blockOut && (temp.block[0] == 0 || temp.block[0] > kSmbusBlockMax)) {
    return -EINVAL;
  }
  const int r = SmbusOverWire(readWrite, args->command, size, &temp);
  if (r == 0 && (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || readWrite == I2C_SMBUS_READ)) {
    std::memcpy(args->data, &temp, dataSize);
  }
  return r;
}

int EmulatedBus::SmbusOverWire(std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, void* dataArg) {
  const BusProfile& p = settings_.profile;
  auto* data = static_cast<i2c_smbus_data*>(dataArg);
  const bool read = readWrite == I2C_SMBUS_READ;
  // A driver with smbus_xfer serves the transfers it advertises; for any other the kernel falls
  // back to its emulation over plain I2C (__i2c_smbus_xfer()), when the driver has that.
  const bool native = p.nativeSmbus && (p.functions & FunctionFor(readWrite, size)) != 0;
  if (!native && !p.plainI2c) return -EOPNOTSUPP;
  const auto addr = static_cast<std::uint16_t>(address_);
  std::uint8_t out[2 + I2C_SMBUS_BLOCK_MAX + 1] = {command};
  std::uint8_t in[1 + I2C_SMBUS_BLOCK_MAX + 1] = {};
  WireMessage messages[2] = {{addr, false, out, 1}, {addr, true, in, 0}};
  std::size_t count = 2;
  switch (size) {
    case I2C_SMBUS_QUICK:
      messages[0] = {addr, read, out, 0};
      count = 1;
      break;
    case I2C_SMBUS_BYTE:
      messages[0] = read ? WireMessage{addr, true, in, 1} : WireMessage{addr, false, out, 1};
      count = 1;
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read) {
        messages[1].len = 1;
      } else {
        out[1] = data->byte;
        messages[0].len = 2;
        count = 1;
      }
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
      if (read && size == I2C_SMBUS_WORD_DATA) {
        messages[1].len = 2;
      } else {
        out[1] = static_cast<std::uint8_t>(data->word & 0xFF);
        out[2] = static_cast<std::uint8_t>(data->word >> 8);
        messages[0].len = 3;
        messages[1].len = 2;
        count = size == I2C_SMBUS_PROC_CALL ? 2 : 1;
      }
      break;
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
      if (!read || size == I2C_SMBUS_BLOCK_PROC_CALL) {
        const std::size_t n = data->block[0];
        // i801_block_transaction(): 1-32 bytes or EPROTO; the kernel's emulation: at most 32 or
        // EINVAL; the USB bridges their own report sizes.
        if (native && n > p.maxSmbusBlockWrite) return -p.smbusBlockWriteErrno;
        if (n > kSmbusBlockMax) return native ? -p.smbusBlockWriteErrno : -EINVAL;
        if (n == 0 && native && p.emptyBlockWriteRefused) return -p.smbusBlockWriteErrno;
        std::copy_n(data->block, n + 1, out + 1);
        messages[0].len = n + 2;
        count = size == I2C_SMBUS_BLOCK_PROC_CALL ? 2 : 1;
      }
      if (read) {
        const BlockReadForm form = native ? p.blockRead : BlockReadForm::CountOnly;
        messages[1].len = form == BlockReadForm::Whole ? 1 + kSmbusBlockMax : form == BlockReadForm::First32 ? 32 : 1;
      }
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA: {
      const std::size_t n = data->block[0];
      if (n > kSmbusBlockMax) return -EINVAL;
      if (read) {
        messages[1].len = n;
      } else {
        std::copy_n(data->block + 1, n, out + 1);
        messages[0].len = n + 1;
        count = 1;
      }
      break;
    }
    default:
      return -EOPNOTSUPP;
  }
  const bool blockRead = read && (size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_I2C_BLOCK_DATA);
  if (native && blockRead && p.blockRead == BlockReadForm::NoReadRequest) {
    // Only the command reaches the gauge; a NAK of it shows first.
    const int r = Wire(messages, 1);
    return r < 0 ? r : -EIO;
  }
  const int r = native ? Wire(messages, count) : DriverTransfer(messages, count);
  if (r < 0) return r;
  if (!read && size != I2C_SMBUS_PROC_CALL && size != I2C_SMBUS_BLOCK_PROC_CALL) return 0;
  switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
      data->byte = in[0];
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
      data->word = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      std::copy_n(in, data->block[0], data->block + 1);
      break;
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL: {
      std::fill(std::begin(data->block), std::end(data->block), 0);
      if (messages[1].len == 1 + kSmbusBlockMax) {
        // A whole block: the count is checked as the driver and the kernel check it.
        if (in[0] == 0 || in[0] > kSmbusBlockMax) return -EPROTO;
        std::copy_n(in, in[0] + 1, data->block);
      } else {
        // What the driver brings: the count byte, or 32 bytes count included.
        std::copy_n(in, messages[1].len, data->block);
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace kv::test
