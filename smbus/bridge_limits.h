// What the kernel driver of each known USB/PCI bridge really serves, and the transfer the
// adapter picks for each of the gauge's operations on a bus.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Limits of one bridge's kernel driver, read from the driver's source. A bridge the
// adapter does not know gets the default: no limit beyond what I2C_FUNCS says.
struct BridgeLimits {
  std::string_view bridge;        // "CP2112"; "" for a bridge the adapter does not know
  std::string_view driver;        // "hid-cp2112"
  std::size_t maxI2cWrite = 0;    // bytes in one lone plain-I2C write message; 0: no limit
  std::size_t maxWriteBeforeRead = 0;  // bytes of the write in a write-then-read; 0: no limit
  std::size_t maxSmbusBlockWrite = 32;  // data bytes of an SMBus block write the driver takes
  bool smbusBlockReadsWhole = true;     // an SMBus block read brings every byte of the block
  int noAnswerErrno = 0;          // the errno the driver gives when the gauge does not acknowledge
  // What that errno means on this bridge when it stands for more than a NACK ("no answer or bus
  // error"); "" when it means only that the gauge did not answer.
  std::string_view noAnswerMeaning = {};
  int busyErrno = 0;              // the errno the driver gives while the bridge itself is busy
};

// The limits of the bridge behind `adapterName` (the kernel's adapter name).
BridgeLimits LimitsForAdapter(std::string_view adapterName);

// For a driver that serves controllers of different abilities under one adapter name, which
// controller the adapter's device-tree node names (`compatible`, most specific first) and what
// that means for the gauge: "controller brcm,bcm2835-i2c: ...". "" for every other driver.
std::string ControllerNote(const BridgeLimits& limits, const std::vector<std::string>& compatible);

// The gauge's operations on the bus, in the order a bus check lists them.
enum class BusOperation { WordRead, WordWrite, BlockRead, RowWrite, IdentificationWrite };
inline constexpr BusOperation kBusOperations[] = {BusOperation::WordRead, BusOperation::WordWrite,
                                                 BusOperation::BlockRead, BusOperation::RowWrite,
                                                 BusOperation::IdentificationWrite};
// "word read", "block write of 32 bytes (calibration row)", ...
std::string_view OperationName(BusOperation operation);

// How one operation goes on the bus.
enum class Transfer {
  SmbusWord,     // I2C_SMBUS word
  SmbusBlock,    // I2C_SMBUS block read or write
  I2cWriteRead,  // I2C_RDWR: command out, count + up to 32 bytes in
  I2cWrite,      // I2C_RDWR: one write message of command, count, data
  None,          // the bridge cannot send it
};
// "SMBus word", "I2C write-then-read", "none", ...
std::string_view TransferName(Transfer transfer);

struct TransferChoice {
  Transfer transfer = Transfer::None;
  // Why the transfer is none, or why the SMBus form was ruled out ("at most 61 bytes per
  // write"); "" when nothing rules anything out.
  std::string limit;
};

// The transfer for a block write of `count` data bytes (count byte and command ahead of them).
TransferChoice BlockWriteTransfer(unsigned long functions, const BridgeLimits& limits, std::size_t count);
// The transfer for a block read of count + up to 32 bytes.
TransferChoice BlockReadTransfer(unsigned long functions, const BridgeLimits& limits);
// The transfer for one of the gauge's operations.
TransferChoice ChooseTransfer(unsigned long functions, const BridgeLimits& limits, BusOperation operation);

// The bridge as the operator knows it: "CP2112", else the adapter's name, else "this adapter".
std::string BridgeLabel(const BridgeLimits& limits, std::string_view adapterName);

// I2C_FUNCS decoded: "I2C SMBUS_QUICK SMBUS_READ_BYTE ..." in the kernel's names.
std::string DecodeFunctions(unsigned long functions);

// The note for a bus that cannot send the 62-byte identification writes, "" when it can.
std::string IdentificationNote(unsigned long functions, const BridgeLimits& limits, std::string_view adapterName);

}  // namespace kv
