// The fake kernel: the parts of i2c-dev the adapter reaches, checked as strictly as the real ones.
#include "smbus/fake_i2c_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace kv::test {

namespace {

// Formats as "0x" plus uppercase hex, zero-padded to `digits`: Hex(0x0B) gives "0x0B" and
// Hex(0x10F, 4) gives "0x010F". Sixteen chars hold any unsigned value.
std::string Hex(unsigned value, int digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// SMBus frames show direction, size and command, plus the word or block count written. Every other
// request shows "RDWR" and each message's address, direction and length. A size that is neither
// word nor block prints "size? " rather than failing.
std::string Frame::Text() const {
  if (request == I2C_SMBUS) {
    std::string text = readWrite == I2C_SMBUS_READ ? "SMBUS R " : "SMBUS W ";
    text += size == I2C_SMBUS_WORD_DATA ? "word " : size == I2C_SMBUS_BLOCK_DATA ? "block " : "size? ";
    text += Hex(command);
    if (readWrite == I2C_SMBUS_WRITE && size == I2C_SMBUS_WORD_DATA) text += " " + Hex(word, 4);
    // block[0] is the count byte, so a 32-byte block write reads "[32]" whatever its data.
    if (readWrite == I2C_SMBUS_WRITE && size == I2C_SMBUS_BLOCK_DATA) text += " [" + std::to_string(block[0]) + "]";
    return text;
  }
  std::string text = "RDWR";
  for (const Message& m : messages) {
    text += " " + Hex(m.addr) + ((m.flags & I2C_M_RD) != 0 ? " r" : " w") + std::to_string(m.len);
  }
  return text;
}

// Defaults to plain I2C, SMBus emulation and SMBus block reads. Tests may overwrite the public
// field after construction.
FakeI2cKernel::FakeI2cKernel()
    : functions(I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA) {}

// Prepends the length as count byte: {0x01, 0x02} is stored as {0x02, 0x01, 0x02}. The cast wraps
// for data over 255 bytes.
void FakeI2cKernel::SetBlock(std::uint8_t command, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> wire{static_cast<std::uint8_t>(data.size())};
  wire.insert(wire.end(), data.begin(), data.end());
  SetWireBlock(command, std::move(wire));
}

// Only the bus's own descriptor takes this lock. A nonzero lockHolder stands for another process
// and is refused with -EWOULDBLOCK and its pid, the form the real system's lock calls give.
int FakeI2cKernel::LockExclusive(int fd, int* holderPid) {
  EXPECT_EQ(fd, kFd);
  if (lockHolder == 0) return 0;
  *holderPid = lockHolder;
  return -EWOULDBLOCK;
}

// Only the descriptors Open handed out for buses above are accepted; any other fd records a
// failure and returns -EBADF. The lock is refused only when exclusiveHolders names that bus's
// path, so siblings sharing a parent never block each other.
int FakeI2cKernel::LockShared(int fd, int* holderPid) {
  const auto other = others_.find(fd);
  EXPECT_NE(other, others_.end()) << "a shared lock is taken on a bus above only";
  if (other == others_.end()) return -EBADF;
  const auto held = exclusiveHolders.find(other->second);
  if (held == exclusiveHolders.end()) return 0;
  *holderPid = held->second;
  return -EWOULDBLOCK;
}

bool FakeI2cKernel::HoldsExclusiveLock(int pid, const char* path) {
  const auto held = exclusiveHolders.find(path);
  return held != exclusiveHolders.end() && held->second == pid;
}

// Every simulated holder, whether lockHolder or an entry of exclusiveHolders, answers the single
// lockHolderName. An unknown pid gets "".
std::string FakeI2cKernel::ProcessName(int pid) {
  if (pid == lockHolder) return lockHolderName;
  for (const auto& [path, holder] : exclusiveHolders) {
    if (holder == pid) return lockHolderName;
  }
  return "";
}

std::vector<std::string> FakeI2cKernel::FrameTexts() const {
  std::vector<std::string> texts;
  for (const Frame& f : frames_) texts.push_back(f.Text());
  return texts;
}

// The path is ignored: either statErrno is returned negated, or the configured node is copied out.
int FakeI2cKernel::Stat(const char* /*path*/, DeviceNode* out) {
  if (statErrno != 0) return -statErrno;
  *out = node;
  return 0;
}

// The first open while closed is the bus itself and gets kFd. Opens while it is open get kFd+1,
// kFd+2 and so on in order. Opening /dev/i2c-21 and then its parents /dev/i2c-11 and /dev/i2c-7
// gives 8 and 9. otherOpens_ keeps the history; others_ keeps the ones still open.
int FakeI2cKernel::Open(const char* path, int flags) {
  if (open_) {  // the bus is open: this is a bus above it
    EXPECT_EQ(flags, O_RDONLY | O_CLOEXEC) << "a bus above is only locked, never written";
    const int fd = kFd + 1 + static_cast<int>(otherOpens_.size());
    otherOpens_.push_back(path);
    others_[fd] = path;
    return fd;
  }
  // Path and flags are kept even when openErrno fails the call, and open_ stays false.
  openedPath_ = path;
  openFlags_ = flags;
  if (openErrno != 0) return -openErrno;
  EXPECT_FALSE(open_) << "opened twice";
  open_ = true;
  return kFd;
}

// A descriptor of a bus above is dropped from others_ without counting. Only the bus's own close
// bumps closes_, so several parents still leave closes() at 1.
int FakeI2cKernel::Close(int fd) {
  if (others_.erase(fd) == 1) return 0;
  EXPECT_EQ(fd, kFd);
  EXPECT_TRUE(open_) << "closed while not open";
  open_ = false;
  ++closes_;
  return 0;
}

std::string FakeI2cKernel::AdapterName(int fd) {
  EXPECT_EQ(fd, kFd);
  return adapterName;
}

// The SMBus and RDWR transfers, function query and slave address all require the bus open on kFd.
// Anything else returns -EBADF. An unknown request fails the test with -ENOTTY.
int FakeI2cKernel::Ioctl(int fd, unsigned long request, void* arg) {
  EXPECT_EQ(fd, kFd);
  if (!open_ || fd != kFd) return -EBADF;
  switch (request) {
    case I2C_FUNCS:
      if (funcsErrno != 0) return -funcsErrno;
      *static_cast<unsigned long*>(arg) = functions;
      return 0;
    case I2C_SLAVE: {
      // I2C_SLAVE passes the address as the pointer value itself. Addresses over 0x7F get EINVAL
      // before slaveErrno is consulted.
      const auto address = reinterpret_cast<std::uintptr_t>(arg);
      if (address > 0x7F) return -EINVAL;
      if (slaveErrno != 0) return -slaveErrno;
      slaveAddress_ = static_cast<int>(address);
      return 0;
    }
    case I2C_SMBUS:
      return Smbus(arg);
    case I2C_RDWR:
      return Rdwr(arg);
    default:
      ADD_FAILURE() << "unexpected ioctl " << request;
      return -ENOTTY;
  }
}

// Starts from `length` bytes of 0xFF and overlays the scripted wire bytes, truncated to fit. With
// {0x02, 0x01, 0x02}, a read of 5 gives 02 01 02 FF FF and a read of 2 gives 02 01.
std::vector<std::uint8_t> FakeI2cKernel::Wire(std::uint8_t command, std::size_t length) const {
  std::vector<std::uint8_t> wire(length, 0xFF);
  if (const auto it = blocks_.find(command); it != blocks_.end()) {
    std::copy_n(it->second.begin(), std::min(length, it->second.size()), wire.begin());
  }
  return wire;
}

int FakeI2cKernel::Smbus(void* arg) {
  const auto* args = static_cast<const i2c_smbus_ioctl_data*>(arg);
  Frame frame;
  frame.request = I2C_SMBUS;
  frame.readWrite = args->read_write;
  frame.command = args->command;
  frame.size = args->size;
  EXPECT_TRUE(args->read_write == I2C_SMBUS_READ || args->read_write == I2C_SMBUS_WRITE);
  EXPECT_NE(args->data, nullptr);
  i2c_smbus_data& data = *args->data;
  const bool write = args->read_write == I2C_SMBUS_WRITE;
  if (write && args->size == I2C_SMBUS_WORD_DATA) frame.word = data.word;
  if (write && args->size == I2C_SMBUS_BLOCK_DATA) {
    // i2c-dev refuses a block write count over 32 itself.
    if (data.block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
    frame.block.assign(data.block, data.block + 1 + data.block[0]);
  }
  // The frame is recorded before the errno queue is consulted, so failed transfers still show in
  // frames().
  frames_.push_back(frame);
  // Each transfer consumes one queued entry; a 0 entry lets that transfer succeed.
  if (!errnos_.empty()) {
    const int e = errnos_.front();
    errnos_.pop_front();
    if (e != 0) return -e;
  }
  if (!write && args->size == I2C_SMBUS_WORD_DATA) {
    const auto it = words_.find(args->command);
    data.word = it == words_.end() ? 0 : it->second;
  } else if (!write && args->size == I2C_SMBUS_BLOCK_DATA) {
    // The whole union comes back; a faulty driver may pass a count over 32.
    const std::vector<std::uint8_t> wire = Wire(args->command, sizeof data.block);
    // The kernel header sizes block at I2C_SMBUS_BLOCK_MAX + 2 bytes, and all of it is
    // overwritten. A scripted count byte above 32 thus reaches the caller unchecked.
    std::copy(wire.begin(), wire.end(), data.block);
  } else if (args->size != I2C_SMBUS_WORD_DATA && args->size != I2C_SMBUS_BLOCK_DATA) {
    ADD_FAILURE() << "unexpected SMBus size " << args->size;
    return -EINVAL;
  }
  return 0;
}

int FakeI2cKernel::Rdwr(void* arg) {
  const auto* args = static_cast<const i2c_rdwr_ioctl_data*>(arg);
  // A bad message count is refused before any frame is recorded.
  if (args->nmsgs == 0 || args->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return -EINVAL;
  Frame frame;
  frame.request = I2C_RDWR;
  std::uint8_t lastCommand = 0;
  for (std::uint32_t i = 0; i < args->nmsgs; ++i) {
    const i2c_msg& msg = args->msgs[i];
    Frame::Message m{msg.addr, msg.flags, msg.len, {}};
    if ((msg.flags & I2C_M_RD) == 0) {
      m.bytes.assign(msg.buf, msg.buf + msg.len);
      // The first byte of the last nonempty write message picks the reply for the read messages.
      // w1 [0x23] followed by r3 answers Wire(0x23, 3).
      if (msg.len > 0) lastCommand = msg.buf[0];
    }
    frame.messages.push_back(std::move(m));
  }
  frames_.push_back(frame);
  if (!errnos_.empty()) {
    const int e = errnos_.front();
    errnos_.pop_front();
    if (e != 0) return -e;
  }
  // Read buffers are filled only after the errno check, so a failed transfer leaves them as the
  // caller set them.
  for (std::uint32_t i = 0; i < args->nmsgs; ++i) {
    const i2c_msg& msg = args->msgs[i];
    if ((msg.flags & I2C_M_RD) != 0) {
      const std::vector<std::uint8_t> wire = Wire(lastCommand, msg.len);
      std::copy(wire.begin(), wire.end(), msg.buf);
    }
  }
  // Returns the message count as done, unless SetRdwrDone set a shorter figure.
  return rdwrDone_ >= 0 ? rdwrDone_ : static_cast<int>(args->nmsgs);
}

}  // namespace kv::test
