// Known bridges' driver limits and the transfer chosen for each of the gauge's operations.
#include "smbus/bridge_limits.h"

#include <array>
#include <cerrno>
#include <cstdio>

extern "C" {
#include <linux/i2c.h>
}

namespace kv {

namespace {

// Count byte + the longest SMBus block.
constexpr std::size_t kSmbusBlockMax = I2C_SMBUS_BLOCK_MAX;
// The identification writes carry 62 data bytes: 64 on the wire with command and count.
constexpr std::size_t kIdentificationBytes = 62;
constexpr std::size_t kRowBytes = 32;

struct KnownBridge {
  std::string_view nameContains;  // in the adapter's kernel name
  BridgeLimits limits;
};

// Each row as the kernel's driver (Linux 6.1) serves it:
const std::array kKnownBridges{
    // hid-cp2112: cp2112_i2c_write_req() takes at most 61 bytes (EINVAL beyond);
    // cp2112_i2c_write_read_req() at most 16 ahead of the read (and only on hwversion > 1);
    // cp2112_xfer() asks for 32 bytes count byte included on an SMBus block read, so the
    // last byte of a 32-byte block never arrives; cp2112_raw_event() turns a NACK into ETIMEDOUT,
    // and a bus error or a transfer that never ends too.
    KnownBridge{"CP2112", {"CP2112", "hid-cp2112", 61, 16, 59, false, ETIMEDOUT, "no answer or bus error"}},
    // hid-ft260: ft260_i2c_write() sends a long write in 60-byte reports, each with its own
    // start and stop, so more than 60 bytes never arrive as one message; the write ahead of a
    // read is at most 2 bytes (ft260_i2c_quirks); ft260_smbus_xfer() reads block[0] + 1 bytes
    // of a buffer i2c-dev has zeroed, the count byte alone; ft260_xfer_status() gives EIO for a
    // NACK, a lost arbitration and a bus error alike.
    KnownBridge{"FT260", {"FT260", "hid-ft260", 60, 2, 58, false, EIO, "no answer or bus error"}},
    // hid-mcp2221: mcp_smbus_write() refuses count + data over 32 (EINVAL); an SMBus block
    // read sends no read request, so its data is not the gauge's; mcp_get_i2c_eng_state()
    // gives ENXIO on a NACK and EAGAIN while its I2C engine is still busy; plain I2C messages
    // run to 65535 bytes.
    KnownBridge{"MCP2221", {"MCP2221", "hid-mcp2221", 0, 0, 31, false, ENXIO, {}, EAGAIN}},
    // i2c-i801: SMBus only (no master_xfer), native 1-32 byte blocks (i801_block_transaction),
    // ENXIO when the device does not answer (i801_check_post).
    KnownBridge{"SMBus I801", {"i801", "i2c-i801", 0, 0, 32, true, ENXIO}},
    // i2c-bcm2835: plain I2C, SMBus emulated by the kernel, which has no block read for it
    // (no I2C_M_RECV_LEN, and bcm2835_i2c_func() does not claim one); bcm2835_i2c_xfer() takes
    // a read only as the last message; bcm2835_i2c_isr() gives EREMOTEIO on a NACK.
    KnownBridge{"bcm2835", {"bcm2835", "i2c-bcm2835", 0, 0, 32, true, EREMOTEIO}},
    // i2c-tiny-usb: plain I2C, no length limit in usb_xfer(); the functions, block reads
    // included, are what its firmware claims (usb_func()); ENXIO on an address NACK.
    KnownBridge{"i2c-tiny-usb", {"i2c-tiny-usb", "i2c-tiny-usb", 0, 0, 32, true, ENXIO}},
};

bool Has(unsigned long functions, unsigned long wanted) { return (functions & wanted) == wanted; }

}  // namespace

BridgeLimits LimitsForAdapter(std::string_view adapterName) {
  for (const KnownBridge& known : kKnownBridges) {
    if (adapterName.find(known.nameContains) != std::string_view::npos) return known.limits;
  }
  return {};
}

std::string ControllerNote(const BridgeLimits& limits, const std::vector<std::string>& compatible) {
  if (limits.driver != "i2c-bcm2835") return {};
  // bcm2835_i2c_of_match: the bcm2835's entry carries I2C_AQ_NO_CLK_STRETCH, the bcm2711's
  // nothing; the node's first compatible the driver knows is the one it matched.
  for (const std::string& one : compatible) {
    if (one == "brcm,bcm2835-i2c") {
      return "controller " + one + ": no clock stretching (a gauge that holds the clock low may fail or read wrong)";
    }
    if (one == "brcm,bcm2711-i2c") return "controller " + one + ": clock stretching as I2C allows it";
  }
  return "controller " + (compatible.empty() ? std::string("not named (no of_node/compatible)") : compatible.front()) +
         ": clock stretching not known";
}

std::string_view OperationName(BusOperation operation) {
  switch (operation) {
    case BusOperation::WordRead:
      return "word read";
    case BusOperation::WordWrite:
      return "word write";
    case BusOperation::BlockRead:
      return "block read (count + up to 32 bytes)";
    case BusOperation::RowWrite:
      return "block write of 32 bytes (calibration row)";
    case BusOperation::IdentificationWrite:
      return "block write of 62 bytes (identification)";
  }
  return "operation";
}

std::string_view TransferName(Transfer transfer) {
  switch (transfer) {
    case Transfer::SmbusWord:
      return "SMBus word";
    case Transfer::SmbusBlock:
      return "SMBus block";
    case Transfer::I2cWriteRead:
      return "I2C write-then-read";
    case Transfer::I2cWrite:
      return "I2C write message";
    case Transfer::None:
      return "none";
  }
  return "none";
}

TransferChoice BlockWriteTransfer(unsigned long functions, const BridgeLimits& limits, std::size_t count) {
  std::string smbusOut;
  if (count > kSmbusBlockMax) {
    smbusOut = "SMBus blocks hold at most 32 bytes";
  } else if (!Has(functions, I2C_FUNC_SMBUS_WRITE_BLOCK_DATA)) {
    smbusOut = "no SMBus block writes";
  } else if (count > limits.maxSmbusBlockWrite) {
    smbusOut = "SMBus block writes of at most " + std::to_string(limits.maxSmbusBlockWrite) + " bytes";
  } else {
    return {Transfer::SmbusBlock, {}};
  }
  if (!Has(functions, I2C_FUNC_I2C)) {
    return {Transfer::None, count > kSmbusBlockMax ? "no plain I2C" : smbusOut + ", no plain I2C"};
  }
  if (limits.maxI2cWrite != 0 && 2 + count > limits.maxI2cWrite) {
    return {Transfer::None, "at most " + std::to_string(limits.maxI2cWrite) + " bytes per write"};
  }
  // Only a bridge's own SMBus limit is worth naming when plain I2C takes over.
  return {Transfer::I2cWrite, count > kSmbusBlockMax ? std::string() : smbusOut};
}

TransferChoice BlockReadTransfer(unsigned long functions, const BridgeLimits& limits) {
  if (Has(functions, I2C_FUNC_I2C)) return {Transfer::I2cWriteRead, {}};
  if (!Has(functions, I2C_FUNC_SMBUS_READ_BLOCK_DATA)) return {Transfer::None, "no SMBus block reads, no plain I2C"};
  if (!limits.smbusBlockReadsWhole) return {Transfer::None, "SMBus block reads lose data, no plain I2C"};
  return {Transfer::SmbusBlock, {}};
}

TransferChoice ChooseTransfer(unsigned long functions, const BridgeLimits& limits, BusOperation operation) {
  switch (operation) {
    case BusOperation::WordRead:
      if (Has(functions, I2C_FUNC_SMBUS_READ_WORD_DATA)) return {Transfer::SmbusWord, {}};
      return {Transfer::None, "no SMBus word reads"};
    case BusOperation::WordWrite:
      if (Has(functions, I2C_FUNC_SMBUS_WRITE_WORD_DATA)) return {Transfer::SmbusWord, {}};
      return {Transfer::None, "no SMBus word writes"};
    case BusOperation::BlockRead:
      return BlockReadTransfer(functions, limits);
    case BusOperation::RowWrite:
      return BlockWriteTransfer(functions, limits, kRowBytes);
    case BusOperation::IdentificationWrite:
      return BlockWriteTransfer(functions, limits, kIdentificationBytes);
  }
  return {};
}

std::string BridgeLabel(const BridgeLimits& limits, std::string_view adapterName) {
  if (!limits.bridge.empty()) return std::string(limits.bridge);
  return adapterName.empty() ? "this adapter" : std::string(adapterName);
}

std::string DecodeFunctions(unsigned long functions) {
  static constexpr std::pair<unsigned long, std::string_view> kNames[] = {
      {I2C_FUNC_I2C, "I2C"},
      {I2C_FUNC_10BIT_ADDR, "10BIT_ADDR"},
      {I2C_FUNC_PROTOCOL_MANGLING, "PROTOCOL_MANGLING"},
      {I2C_FUNC_SMBUS_PEC, "SMBUS_PEC"},
      {I2C_FUNC_NOSTART, "NOSTART"},
      {I2C_FUNC_SLAVE, "SLAVE"},
      {I2C_FUNC_SMBUS_BLOCK_PROC_CALL, "SMBUS_BLOCK_PROC_CALL"},
      {I2C_FUNC_SMBUS_QUICK, "SMBUS_QUICK"},
      {I2C_FUNC_SMBUS_READ_BYTE, "SMBUS_READ_BYTE"},
      {I2C_FUNC_SMBUS_WRITE_BYTE, "SMBUS_WRITE_BYTE"},
      {I2C_FUNC_SMBUS_READ_BYTE_DATA, "SMBUS_READ_BYTE_DATA"},
      {I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "SMBUS_WRITE_BYTE_DATA"},
      {I2C_FUNC_SMBUS_READ_WORD_DATA, "SMBUS_READ_WORD_DATA"},
      {I2C_FUNC_SMBUS_WRITE_WORD_DATA, "SMBUS_WRITE_WORD_DATA"},
      {I2C_FUNC_SMBUS_PROC_CALL, "SMBUS_PROC_CALL"},
      {I2C_FUNC_SMBUS_READ_BLOCK_DATA, "SMBUS_READ_BLOCK_DATA"},
      {I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, "SMBUS_WRITE_BLOCK_DATA"},
      {I2C_FUNC_SMBUS_READ_I2C_BLOCK, "SMBUS_READ_I2C_BLOCK"},
      {I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "SMBUS_WRITE_I2C_BLOCK"},
      {I2C_FUNC_SMBUS_HOST_NOTIFY, "SMBUS_HOST_NOTIFY"},
  };
  std::string text;
  unsigned long known = 0;
  for (const auto& [bit, name] : kNames) {
    known |= bit;
    if ((functions & bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += name;
  }
  if ((functions & ~known) != 0) {
    char rest[32];
    std::snprintf(rest, sizeof rest, "0x%08lX", functions & ~known);
    text += (text.empty() ? "" : " ") + std::string("unknown:") + rest;
  }
  return text.empty() ? "none" : text;
}

std::string IdentificationNote(unsigned long functions, const BridgeLimits& limits, std::string_view adapterName) {
  const TransferChoice choice = BlockWriteTransfer(functions, limits, kIdentificationBytes);
  if (choice.transfer != Transfer::None) return {};
  return "this bridge cannot send the gauge's 62-byte identification writes (" + BridgeLabel(limits, adapterName) +
         ": " + choice.limit + "); if the gauge is not identified, this is why";
}

}  // namespace kv
