// The bridge profiles of the emulated bus, each as its kernel driver serves transfers.
#include "bus_profile.h"

#include <array>
#include <cerrno>

extern "C" {
#include <linux/i2c.h>
}

namespace kv::test {

namespace {

BusProfile Generic() {
  BusProfile p;
  p.key = "generic";
  p.adapterName = "kv emulated SMBus adapter";
  p.functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA;
  p.smbusBlockWriteErrno = EINVAL;
  p.nackErrno = ENXIO;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

// hid-cp2112: cp2112_functionality(); cp2112_i2c_xfer() takes one message (a write of at most
// 61 bytes, else EINVAL from cp2112_i2c_write_req()) or a write of at most 16 bytes + a read
// (hwversion > 1 assumed); cp2112_xfer() reads an SMBus block as 32 bytes count included;
// cp2112_raw_event() reports a NACK as ETIMEDOUT.
BusProfile Cp2112() {
  BusProfile p;
  p.key = "cp2112";
  p.adapterName = "CP2112 SMBus Bridge on hidraw3";
  p.functions = 0x0FFE8001;
  p.maxWrite = 61;
  p.tooLongWriteErrno = EINVAL;
  p.maxMessages = 2;
  p.maxWriteBeforeRead = 16;
  p.writeBeforeReadErrno = EINVAL;
  p.maxSmbusBlockWrite = 59;
  p.smbusBlockWriteErrno = EINVAL;
  // cp2112_read_req() and cp2112_write_read_req(): a read of 0 or more than 512 bytes is refused.
  p.maxRead = 512;
  p.blockRead = BlockReadForm::First32;
  p.nackErrno = ETIMEDOUT;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

// hid-ft260: ft260_functionality(); ft260_i2c_quirks (write of at most 2 bytes, then a read);
// ft260_i2c_write() sends longer writes in 60-byte reports, each with start and stop;
// ft260_smbus_xfer() reads block[0] + 1 bytes of a zeroed buffer; ft260_xfer_status() gives EIO.
BusProfile Ft260() {
  BusProfile p;
  p.key = "ft260";
  p.adapterName = "FT260 usb-i2c bridge on hidraw2";
  p.functions = 0x0F7F0001;
  p.maxWrite = 60;
  p.writeChunk = 60;
  p.maxMessages = 2;
  p.maxWriteBeforeRead = 2;
  p.writeBeforeReadErrno = EOPNOTSUPP;
  p.maxSmbusBlockWrite = 58;
  p.smbusBlockWriteErrno = EINVAL;
  p.blockRead = BlockReadForm::CountOnly;
  p.nackErrno = EIO;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

// hid-mcp2221: mcp_i2c_func(); mcp_i2c_xfer() takes one message or a write + read;
// mcp_smbus_write() refuses count + data over 32 (EINVAL); mcp_smbus_xfer()'s block and I2C
// block reads write the command and ask for data with no read request (EIO from the chip, as
// seen through Linux 6.1's driver in the test VM); mcp_get_i2c_eng_state() gives ENXIO.
BusProfile Mcp2221() {
  BusProfile p;
  p.key = "mcp2221";
  p.adapterName = "MCP2221 usb-i2c bridge";
  p.functions = 0x0FFF8001;
  p.maxMessages = 2;
  p.maxSmbusBlockWrite = 31;
  p.smbusBlockWriteErrno = EINVAL;
  p.emptyBlockWriteRefused = true;
  p.blockRead = BlockReadForm::NoReadRequest;
  p.nackErrno = ENXIO;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

// i2c-i801: i801_func() of a chipset with PEC, block process call and I2C block reads; no
// master_xfer, so I2C_RDWR is EOPNOTSUPP; native blocks of 1-32 bytes, else EPROTO.
BusProfile I801() {
  BusProfile p;
  p.key = "i801";
  p.adapterName = "SMBus I801 adapter at f040";
  p.functions = 0x0FFF8008;
  p.plainI2c = false;
  p.smbusBlockWriteErrno = EPROTO;
  p.emptyBlockWriteRefused = true;
  p.nackErrno = ENXIO;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

// i2c-bcm2835: bcm2835_i2c_func(); bcm2835_i2c_xfer() takes a read only as the last message;
// SMBus emulated by i2c-core-smbus, which has no block read without I2C_M_RECV_LEN support;
// a NACK is EREMOTEIO.
BusProfile Bcm2835() {
  BusProfile p;
  p.key = "bcm2835";
  p.adapterName = "bcm2835 (i2c@7e804000)";
  p.functions = 0x0EFF0009;
  p.nativeSmbus = false;
  p.readOnlyLast = true;
  p.smbusBlockWriteErrno = EINVAL;
  p.blockRead = BlockReadForm::CountOnly;
  p.nackErrno = EREMOTEIO;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

// i2c-tiny-usb: functions from the firmware (here plain I2C and the SMBus emulation);
// usb_xfer() takes any messages; usb_quirks refuse zero-length reads; ENXIO on a NACK.
BusProfile TinyUsb() {
  BusProfile p;
  p.key = "tiny-usb";
  p.adapterName = "i2c-tiny-usb at bus 001 device 004";
  p.functions = 0x0EFF0001;
  p.nativeSmbus = false;
  p.noZeroLengthRead = true;
  p.smbusBlockWriteErrno = EINVAL;
  p.blockRead = BlockReadForm::CountOnly;
  p.nackErrno = ENXIO;
  p.limitErrno = EOPNOTSUPP;
  return p;
}

const std::array<BusProfile, 7>& Profiles() {
  static const std::array<BusProfile, 7> profiles{Generic(), Cp2112(), Ft260(), Mcp2221(), I801(), Bcm2835(), TinyUsb()};
  return profiles;
}

}  // namespace

std::optional<BusProfile> FindBusProfile(std::string_view key) {
  for (const BusProfile& p : Profiles()) {
    if (p.key == key) return p;
  }
  return std::nullopt;
}

std::string BusProfileKeys() {
  std::string keys;
  for (const BusProfile& p : Profiles()) keys += (keys.empty() ? "" : ", ") + std::string(p.key);
  return keys;
}

}  // namespace kv::test
