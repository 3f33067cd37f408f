// The transfer table: one fixed list of i2c-dev transfers to the gauge's address (each SMBus size,
// I2C_RDWR shapes, the limits, PEC, a NAK), each printed as its outcome (ok or the errno's name)
// and the bytes it read. Run once through the kernel and once on the emulated bus, the two tables
// must agree line by line, or the difference is one smbus/README.md names.
//   kv_transfer_table /dev/i2c-N
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
}

namespace {

// 0x0B is the address of every ordinary row; 0x0C is used only by the rows named nak, through
// I2C_RDWR or after slave-0x0C.
constexpr std::uint16_t kGauge = 0x0B;
constexpr std::uint16_t kNobody = 0x0C;

// Turns an errno into the same text on both runs, so the two tables can be compared line by line;
// an unlisted value such as 1 prints as "errno1".
std::string ErrnoName(int error) {
  switch (error) {
    case 0: return "ok";
    case EINVAL: return "EINVAL";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ENXIO: return "ENXIO";
    case EIO: return "EIO";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EREMOTEIO: return "EREMOTEIO";
    case EPROTO: return "EPROTO";
    case EAGAIN: return "EAGAIN";
    case EBADMSG: return "EBADMSG";
    case EMSGSIZE: return "EMSGSIZE";
    case EBUSY: return "EBUSY";
    default: return "errno" + std::to_string(error);
  }
}

// Each byte becomes a space and two uppercase hex digits, so {0x09, 0xAB} gives " 09 AB". The
// leading space lets Print append the result right after the outcome; hex holds the space, two
// digits and the terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(bytes[i]));
    text += hex;
  }
  return text;
}

class Table {
 public:
  explicit Table(int fd) : fd_(fd) {}

  // One SMBus transfer; `block` holds what a block transfer sends (count first).
  void Smbus(const char* name, std::uint8_t readWrite, std::uint8_t command, std::uint32_t size,
             std::vector<std::uint8_t> block = {}) {
    // Zeroed, so a write without `block` sends zeros. The memcpy is clamped to the union's block
    // array, so a longer vector is cut short.
    i2c_smbus_data data{};
    std::memcpy(data.block, block.data(), std::min(block.size(), sizeof data.block));
    i2c_smbus_ioctl_data args{readWrite, command, size, &data};
    // errno is taken at once, before any later call could change it.
    const int error = ioctl(fd_, I2C_SMBUS, &args) < 0 ? errno : 0;
    std::string bytes;
    if (error == 0 && readWrite == I2C_SMBUS_READ) {
      // Bytes are printed only for reads that succeeded. A block read prints its count byte and
      // then the data, with the count capped at I2C_SMBUS_BLOCK_MAX: a reply count of 40 prints 33
      // bytes.
      if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA) bytes = Hex(data.block, 1);
      if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) bytes = Hex(data.block, 2);
      if (size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_I2C_BLOCK_DATA) {
        bytes = Hex(data.block, std::min<std::size_t>(data.block[0], I2C_SMBUS_BLOCK_MAX) + 1U);
      }
    }
    Print(name, error, bytes);
  }

  // One I2C_RDWR transfer of messages "w<n>" (bytes from `write`) or "r<n>", to `address`.
  void Rdwr(const char* name, std::uint16_t address, const std::vector<int>& lengths,
            const std::vector<std::uint8_t>& write = {0x23}) {
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<i2c_msg> messages;
    for (const int length : lengths) {
      // A non-negative length is a write of that many bytes; a negative one is a read of -length -
      // 1 bytes, so R(2) = -3 reads 2. A write takes the bytes of `write` and zeros after them:
      // w62 with {0x3E} sends 0x3E and 61 zeros.
      const bool read = length < 0;
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(read ? -length - 1 : length), 0);
      if (!read) std::copy_n(write.begin(), std::min(write.size(), buffer.size()), buffer.begin());
      buffers.push_back(std::move(buffer));
      messages.push_back({address, static_cast<std::uint16_t>(read ? I2C_M_RD : 0),
                          static_cast<std::uint16_t>(buffers.back().size()), nullptr});
    }
    // The pointers are filled in once every buffer exists; `buffers` owns the bytes for the whole
    // ioctl.
    for (std::size_t i = 0; i < messages.size(); ++i) messages[i].buf = buffers[i].data();
    i2c_rdwr_ioctl_data args{messages.data(), static_cast<std::uint32_t>(messages.size())};
    const int error = ioctl(fd_, I2C_RDWR, &args) < 0 ? errno : 0;
    std::string bytes;
    // Only read messages are shown, each cut to its first 8 bytes, so r33 or r513 stays a short
    // line.
    for (std::size_t i = 0; error == 0 && i < messages.size(); ++i) {
      if ((messages[i].flags & I2C_M_RD) != 0) bytes += Hex(buffers[i].data(), std::min<std::size_t>(buffers[i].size(), 8));
    }
    Print(name, error, bytes);
  }

  // An ioctl with an integer argument: only its outcome is printed.
  void Set(const char* name, unsigned long request, unsigned long value) {
    Print(name, ioctl(fd_, request, value) < 0 ? errno : 0, "");
  }

 private:
  // One line per row, such as "rdwr-w1-r2 ok 12 34".
  static void Print(const char* name, int error, const std::string& bytes) {
    std::printf("%s %s%s\n", name, ErrnoName(error).c_str(), bytes.c_str());
  }

  int fd_;
};

// A read of n bytes in Rdwr's lengths: -(n + 1), so that a read of 0 bytes is -1.
constexpr int R(int n) { return -n - 1; }

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 is a usage error and 1 a device that would not open.
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv_transfer_table /dev/i2c-N\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  Table t(fd);
  // The I2C_SLAVE address applies to every SMBus row that follows until slave-0x0C changes it.
  t.Set("slave-0x0B", I2C_SLAVE, kGauge);
  t.Smbus("smbus-quick-write", I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK);
  t.Smbus("smbus-receive-byte", I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE);
  t.Smbus("smbus-byte-data-read-0x0D", I2C_SMBUS_READ, 0x0D, I2C_SMBUS_BYTE_DATA);
  t.Smbus("smbus-word-read-0x09", I2C_SMBUS_READ, 0x09, I2C_SMBUS_WORD_DATA);
  t.Smbus("smbus-proc-call-0x09", I2C_SMBUS_WRITE, 0x09, I2C_SMBUS_PROC_CALL);
  t.Smbus("smbus-block-read-0x23", I2C_SMBUS_READ, 0x23, I2C_SMBUS_BLOCK_DATA);
  // For an I2C block read the kernel takes block[0] as the number of bytes to read.
  t.Smbus("smbus-i2c-block-read-0x23-9", I2C_SMBUS_READ, 0x23, I2C_SMBUS_I2C_BLOCK_DATA, {9});
  // The counts 0 and 33 lie just outside the 1 to 32 a block holds.
  t.Smbus("smbus-block-write-count-0", I2C_SMBUS_WRITE, 0x3E, I2C_SMBUS_BLOCK_DATA, {0});
  t.Smbus("smbus-block-write-count-33", I2C_SMBUS_WRITE, 0x3E, I2C_SMBUS_BLOCK_DATA, {33});
  t.Smbus("smbus-i2c-block-write-count-0", I2C_SMBUS_WRITE, 0x3E, I2C_SMBUS_I2C_BLOCK_DATA, {0});
  t.Smbus("smbus-i2c-block-write-count-33", I2C_SMBUS_WRITE, 0x3E, I2C_SMBUS_I2C_BLOCK_DATA, {33});
  t.Smbus("smbus-block-proc-call-count-0", I2C_SMBUS_WRITE, 0x3E, I2C_SMBUS_BLOCK_PROC_CALL, {0});
  // 9 is past the last size linux/i2c.h defines, I2C_SMBUS_I2C_BLOCK_DATA (8).
  t.Smbus("smbus-bad-size", I2C_SMBUS_READ, 0x09, 9);
  t.Rdwr("rdwr-w1-r2", kGauge, {1, R(2)}, {0x09});
  t.Rdwr("rdwr-w1-r33", kGauge, {1, R(33)});
  t.Rdwr("rdwr-r2", kGauge, {R(2)});
  t.Rdwr("rdwr-r0", kGauge, {R(0)});
  t.Rdwr("rdwr-w0", kGauge, {0});
  t.Rdwr("rdwr-w62", kGauge, {62}, {0x3E});
  t.Rdwr("rdwr-w1-r2-w1", kGauge, {1, R(2), 1}, {0x09});
  t.Rdwr("rdwr-r513", kGauge, {1, R(513)});
  t.Rdwr("rdwr-nak-w1-r2", kNobody, {1, R(2)}, {0x09});
  t.Rdwr("rdwr-nak-w1", kNobody, {1}, {0x09});
  // PEC is on for exactly one row and turned off again, so the later rows run without it.
  t.Set("pec-on", I2C_PEC, 1);
  t.Smbus("smbus-word-read-0x09-pec", I2C_SMBUS_READ, 0x09, I2C_SMBUS_WORD_DATA);
  t.Set("pec-off", I2C_PEC, 0);
  t.Set("tenbit-1", I2C_TENBIT, 1);
  t.Set("slave-0x0C", I2C_SLAVE, kNobody);
  // The same word read as smbus-word-read-0x09, now at 0x0C, after the ten-bit setting above.
  t.Smbus("smbus-nak-word-read-0x09", I2C_SMBUS_READ, 0x09, I2C_SMBUS_WORD_DATA);
  close(fd);
  return 0;
}
