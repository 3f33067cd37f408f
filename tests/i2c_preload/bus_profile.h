// The bridges the emulated bus can play: the adapter name, I2C_FUNCS, limits and errnos of
// each one's kernel driver (Linux 6.1), chosen by KV_I2C_PROFILE.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::test {

// How the driver answers an SMBus block read (I2C_SMBUS, I2C_SMBUS_BLOCK_DATA).
enum class BlockReadForm {
  Whole,       // count and every data byte (a native SMBus block read)
  First32,     // 32 bytes with the count byte: the last byte of a 32-byte block reads 0 (hid-cp2112)
  // The count byte alone, the data not the gauge's: hid-ft260, and the kernel's emulation on a
  // driver without I2C_M_RECV_LEN (i2c-bcm2835, i2c-tiny-usb), which reads one byte.
  CountOnly,
  // The command written, then the data asked for without a read request (hid-mcp2221, for SMBus
  // and I2C block reads alike): the chip has nothing to give, EIO.
  NoReadRequest,
};

struct BusProfile {
  std::string_view key;          // the KV_I2C_PROFILE value
  std::string_view adapterName;  // as sysfs gives it
  unsigned long functions = 0;   // what I2C_FUNCS reports
  bool plainI2c = true;          // the driver has master_xfer (I2C_RDWR)
  bool nativeSmbus = true;       // the driver has smbus_xfer; otherwise the kernel emulates SMBus over I2C
  std::size_t maxWrite = 0;      // one lone write message reaches the gauge whole up to this; 0: no limit
  std::size_t writeChunk = 0;    // longer writes go out in chunks of this many bytes, each its own transfer
  int tooLongWriteErrno = 0;     // refused outright with this errno instead (0: chunked or no limit)
  std::size_t maxMessages = 0;   // I2C_RDWR messages in one transfer; 0: as many as i2c-dev takes
  std::size_t maxWriteBeforeRead = 0;  // in a two-message write-then-read; 0: no limit
  int writeBeforeReadErrno = 0;  // beyond that
  bool readOnlyLast = false;     // only the last message may be a read (i2c-bcm2835)
  bool noZeroLengthRead = false;  // I2C_AQ_NO_ZERO_LEN_READ (i2c-tiny-usb)
  std::size_t maxRead = 0;       // reads of 1 to this many bytes; others EINVAL (0: no driver limit)
  std::size_t maxSmbusBlockWrite = 32;  // data bytes of an SMBus block write the driver takes
  int smbusBlockWriteErrno = 0;  // beyond that
  bool emptyBlockWriteRefused = false;  // an SMBus block write of no bytes gets smbusBlockWriteErrno too
  BlockReadForm blockRead = BlockReadForm::Whole;
  int nackErrno = 0;             // a NACK from the gauge
  int limitErrno = 0;            // a transfer shape the driver refuses
};

// The profile of `key` ("generic", "cp2112", "ft260", "mcp2221", "i801", "bcm2835", "tiny-usb"),
// or nothing for a key that names none.
std::optional<BusProfile> FindBusProfile(std::string_view key);
// The keys, for an error message: "generic, cp2112, ...".
std::string BusProfileKeys();

}  // namespace kv::test
