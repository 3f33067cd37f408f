// The bridge check: kernel release, adapter, functions, the transfer of each operation, a read-only live test.
#include "smbus/bus_check.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>

#include "formats/number_formats.h"
#include "gauge/calibration_mode_check.h"
#include "gauge/host_ops.h"

extern "C" {
#include <linux/i2c.h>
#include <sys/utsname.h>
}

namespace kv {

namespace {

// The words the control reads, as the gauge's command table names them.
struct WordCommand {
  // The SMBus command code sent for the word read; it is also printed in the report line.
  std::uint8_t command;
  std::string_view name;
};
// The status word comes last and its value is kept. The block comparison further down uses it to
// tell whether calibration mode, and so a changing raw output, may be running.
constexpr std::array kWordReads{
    WordCommand{0x08, "temperature"}, WordCommand{0x09, "voltage"},   WordCommand{0x0A, "current"},
    WordCommand{0x0D, "relative state of charge"}, WordCommand{static_cast<std::uint8_t>(cmd::kStatus), "status"},
};
// The raw-output block: readable at any time without a write ahead of it.
constexpr std::uint8_t kRawBlock = 0x23;

// Formats the word as "0x" plus four uppercase hex digits, for example 0x1A2 gives "0x01A2". The
// 8-byte buffer holds those six characters and the terminator.
std::string Hex4(std::uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
  return text;
}

// Joins the bytes as two-digit uppercase hex separated by single spaces, for example {0x01, 0xAB}
// gives "01 AB". An empty span gives "".
std::string BytesText(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Room for one separator, two digits and the terminator.
  char hex[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", static_cast<unsigned>(b));
    text += hex;
  }
  return text;
}

// Verdicts compare by their enum values, so a check only ever moves to a greater verdict. An equal
// or lesser one leaves the first recorded reason in place.
void Downgrade(BusCheck& check, BusCheck::Verdict verdict, std::string reason) {
  if (verdict <= check.verdict) return;
  check.verdict = verdict;
  check.reason = std::move(reason);
}

}  // namespace

// The trailing return covers a verdict value outside the four enumerators and reports it as
// unusable.
std::string BusCheck::VerdictLine() const {
  switch (verdict) {
    case Verdict::Ok:
      return "bus ok";
    case Verdict::Limited:
      return "bus limited: " + reason;
    case Verdict::Unusable:
      return "bus unusable: " + reason;
    case Verdict::InUse:
      return "bus in use: " + reason;
  }
  return "bus unusable: " + reason;
}

// Maps each verdict to its exit constant; any other value exits as unusable.
int BusCheck::ExitStatus() const {
  switch (verdict) {
    case Verdict::Ok:
      return kBusOk;
    case Verdict::Limited:
      return kBusLimited;
    case Verdict::Unusable:
      return kBusUnusable;
    case Verdict::InUse:
      return kBusInUse;
  }
  return kBusUnusable;
}

// A bus that never opened gets no report lines, only the verdict and reason taken from the open
// failure.
BusCheck UnopenedBus(const OpenFailure& failure) {
  BusCheck check;
  check.verdict = failure.busInUse ? BusCheck::Verdict::InUse : BusCheck::Verdict::Unusable;
  check.reason = failure.text;
  return check;
}

// Builds the report in a fixed order: bus and address, kernel, adapter, controller note, mux
// chain, functions, one transfer line per operation, then the read-only live test. Each problem
// found only raises the verdict through Downgrade.
BusCheck CheckBus(I2cDevLink& link) {
  BusCheck check;
  const BridgeLimits& limits = link.limits();
  const unsigned long functions = link.functions();
  check.lines.push_back("bus " + link.devicePath() + " at " + HexCode(link.address()));
  // The drivers' limits change between kernel releases: the report says which one answered.
  utsname system{};
  // If uname fails, the release is shown as "(unknown)" instead of reading the zeroed struct.
  check.lines.push_back("kernel " + std::string(uname(&system) == 0 ? system.release : "(unknown)"));
  std::string adapter = "adapter " + (link.adapterName().empty() ? std::string("(no name)") : link.adapterName());
  adapter += limits.bridge.empty() ? std::string(" (a bridge the adapter does not know: judged by its functions)")
                                   : " (" + std::string(limits.driver) + ")";
  check.lines.push_back(adapter);
  // The bcm2835 and the bcm2711 share the adapter name; only the device tree tells them apart.
  if (std::string controller = ControllerNote(limits, link.tree().rootCompatible); !controller.empty()) {
    check.lines.push_back(std::move(controller));
  }
  // A mux channel's transfers are the root bridge's: the chain says which bridge judged them.
  if (link.tree().isChannel()) check.lines.push_back("through " + link.tree().Describe());
  char functionsHex[16];
  std::snprintf(functionsHex, sizeof functionsHex, "0x%08lX", functions);
  check.lines.push_back("functions " + std::string(functionsHex) + " " + DecodeFunctions(functions));

  const std::string bridge = BridgeLabel(limits, link.bridgeName());
  // An operation with no transfer makes the bus unusable. The identification write is the
  // exception: it only limits the bus.
  for (const BusOperation operation : kBusOperations) {
    const TransferChoice choice = ChooseTransfer(functions, limits, operation);
    std::string line = "transfer " + std::string(OperationName(operation)) + ": " +
                       std::string(TransferName(choice.transfer));
    if (!choice.limit.empty()) line += " (" + bridge + ": " + choice.limit + ")";
    check.lines.push_back(line);
    if (choice.transfer != Transfer::None) continue;
    if (operation == BusOperation::IdentificationWrite) {
      Downgrade(check, BusCheck::Verdict::Limited,
                "this bridge cannot send the gauge's 62-byte identification writes (" + bridge + ": " +
                    choice.limit + "); a real gauge may not need them");
    } else {
      Downgrade(check, BusCheck::Verdict::Unusable,
                "no " + std::string(OperationName(operation)) + " (" + bridge + ": " + choice.limit + ")");
    }
  }

  // The live test reads only.
  std::int16_t address = 0x17;
  // Stays empty when the status read fails; the later block comparison then treats calibration
  // mode as not shown.
  std::optional<std::int16_t> status;
  for (const WordCommand& word : kWordReads) {
    std::int16_t value = 0;
    // A failed read still gets its own line and marks the bus unusable. The loop goes on, so every
    // word in the table is tried.
    const HostCode code = link.ReadSMBusWord_(word.command, value, address);
    std::string line = "read word " + HexCode(word.command) + " (" + std::string(word.name) + "): ";
    if (code != 0) {
      check.lines.push_back(line + link.DescribeBridgeCode(code));
      Downgrade(check, BusCheck::Verdict::Unusable, link.lastErrorText());
      continue;
    }
    check.lines.push_back(line + Hex4(static_cast<std::uint16_t>(value)));
    if (word.command == cmd::kStatus) status = value;
  }

  const bool chosenI2c = link.blockReadsAsI2c();
  std::array<std::uint8_t, 32> chosen{};
  std::int16_t chosenLength = 0;
  // Reads the raw-output block in the form the link itself uses for block reads.
  const HostCode chosenCode = link.ReadBlockAs(chosenI2c, kRawBlock, chosen, chosenLength);
  const std::string chosenName(TransferName(chosenI2c ? Transfer::I2cWriteRead : Transfer::SmbusBlock));
  if (chosenCode != 0) {
    check.lines.push_back("read block " + HexCode(kRawBlock) + " as " + chosenName + ": " +
                          link.DescribeBridgeCode(chosenCode));
    Downgrade(check, BusCheck::Verdict::Unusable, link.lastErrorText());
  } else {
    // Shows at most the 32 bytes the buffer holds, even when the reported length is larger.
    const auto shown = std::span<const std::uint8_t>(chosen).first(std::min<std::size_t>(static_cast<std::size_t>(chosenLength), 32));
    check.lines.push_back("read block " + HexCode(kRawBlock) + " as " + chosenName + ": " +
                          std::to_string(chosenLength) + " bytes " + BytesText(shown));
  }

  // The other form, where the bus offers both: a driver that fumbles it shows here. A driver
  // known to lose SMBus block reads is not asked: on some (hid-mcp2221) the read leaves the
  // bridge holding the bus until the driver's next transfer cancels it.
  const bool bothForms = (functions & I2C_FUNC_I2C) != 0 && (functions & I2C_FUNC_SMBUS_READ_BLOCK_DATA) != 0;
  // When the bridge's driver is known to lose SMBus block reads, the other form is only reported
  // as not tried.
  if (bothForms && chosenCode == 0 && chosenI2c && !limits.smbusBlockReadsWhole) {
    check.lines.push_back("read block " + HexCode(kRawBlock) + " as " + std::string(TransferName(Transfer::SmbusBlock)) +
                          ": not tried, " + std::string(limits.driver) + " does not bring SMBus block reads whole");
  } else if (bothForms && chosenCode == 0) {
    std::array<std::uint8_t, 32> other{};
    std::int16_t otherLength = 0;
    const std::string otherName(TransferName(chosenI2c ? Transfer::SmbusBlock : Transfer::I2cWriteRead));
    const HostCode otherCode = link.ReadBlockAs(!chosenI2c, kRawBlock, other, otherLength);
    std::string line = "read block " + HexCode(kRawBlock) + " as " + otherName + ": ";
    // In calibration mode, two reads of the raw block can differ without any data being lost, so
    // they are not compared.
    const bool rawOutputMayRun = status && StatusShowsCalibrationMode(*status);
    if (otherCode != 0) {
      line += link.DescribeBridgeCode(otherCode) + " (not used)";
    } else if (rawOutputMayRun) {
      line += "not compared: the gauge is in calibration mode, its raw output changes from read to read";
    } else if (otherLength == chosenLength && other == chosen) {
      line += "the same";
    } else {
      const auto shown = std::span<const std::uint8_t>(other).first(std::min<std::size_t>(static_cast<std::size_t>(otherLength), 32));
      // A differing SMBus or I2C result is reported as the form that loses data; the link keeps
      // its chosen form.
      line += std::to_string(otherLength) + " bytes " + BytesText(shown) + ": differs, this form loses data (not used)";
    }
    check.lines.push_back(line);
  }
  return check;
}

}  // namespace kv
