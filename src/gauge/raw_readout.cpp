// Raw voltage and temperature readout.
#include "gauge/raw_readout.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/number_text.h"
#include "gauge/cal_mode.h"
#include "gauge/delays.h"
#include "gauge/host_ops.h"

namespace kv {

namespace {

// Waited after each entry into raw calibration output, before the voltage or the other sensor's
// temperature is read.
constexpr std::int32_t kRawOutputSettleMs = 1000;
constexpr std::int32_t kShortSettleMs = 50;
// Waited after each row-request word, before the block read or write of the row that follows it.
constexpr std::int32_t kRowRequestSettleMs = 70;
constexpr std::int32_t kSecondTemperatureSettleMs = 70;

constexpr auto kRowLength16 = static_cast<std::int16_t>(kRowLength);
// Zero degrees Celsius in tenths of a kelvin, subtracted before dividing by ten.
constexpr int kZeroCelsiusDeciKelvin = 2732;

constexpr std::string_view kEnterFailed = "Could not enter CEDV Raw Calibration mode";
constexpr std::string_view kVoltageFailed = "Error returning values of Voltage. Please check communications.";
constexpr std::string_view kWordWriteFailed = "Error writing SMB Word. Please check communications.";
constexpr std::string_view kBlockReadFailed = "Error returning Block. Please check communications.";
constexpr std::string_view kTemperatureFailed = "Error returning values of Temperature. Please check communications.";
constexpr std::string_view kBlockWriteFailed = "Error writing SMB Block. Please check communications.";
constexpr std::string_view kVerifyFailed = "Writing SMBus block containing Temp bit failed verification.";

// What differs between the two sensor orders.
struct Branch {
  // Pointers to members let one code path store into whichever text and flag the branch reads
  // first and second.
  std::string GaugeContext::*firstField;
  std::string GaugeContext::*secondField;
  bool RawValuesRead::*firstRead;
  bool RawValuesRead::*secondRead;
  std::int32_t afterFirstReadMs;  // negative: no wait
  std::int32_t afterBlockWriteMs;
  std::string_view leaveFailed;
};

// Select bit clear: internal first, then the bit is set.
constexpr Branch kInternalFirst{&GaugeContext::measuredInternalTemperature,
                                &GaugeContext::measuredExternalTemperature, &RawValuesRead::internalTemperature,
                                &RawValuesRead::externalTemperature, 50, 70,
                                "Exiting Calibration mode failed. Calibration can be continued..."};
// Select bit set: external first, then the bit is cleared.
constexpr Branch kExternalFirst{&GaugeContext::measuredExternalTemperature,
                                &GaugeContext::measuredInternalTemperature, &RawValuesRead::externalTemperature,
                                &RawValuesRead::internalTemperature, -1, 100,
                                "Exiting Calibration mode failed.Calibration can be continued..."};

// A row as rowBuffer holds one.
using RowImage = std::array<std::uint8_t, kRowBufferSize>;

}  // namespace

std::string TemperatureText(std::int16_t word) {
  // The word is taken as unsigned first, so a word above 32767 stays a large positive kelvin value
  // rather than turning negative.
  const int deciKelvin = static_cast<std::uint16_t>(word);
  // Example: word 2982 gives (2982 - 2732) / 10 = 25.0 degrees, formatted with the pattern.
  return FormatPattern((deciKelvin - kZeroCelsiusDeciKelvin) / 10.0, "00.00");
}

int ReadRawVoltageTemperature(Gauge& gauge, RawValuesRead* read) {
  GaugeContext& context = gauge.context();
  RawValuesRead unused;
  // Without a caller's struct the flags go to a local that is dropped, so the body can set them
  // unconditionally.
  RawValuesRead& done = read != nullptr ? *read : unused;
  // Reset first, so after a failure only the values read before it are flagged.
  done = RawValuesRead{};
  std::int16_t& address = context.targetAddress;
  // Every failure path below shows its message and returns 1 through this lambda.
  auto fail = [&](std::string_view message) {
    gauge.messages().Show(message);
    return 1;
  };
  // Sent with command 0x00 before each block read or write of row 15, three times per call.
  auto writeRowRequest = [&] {
    return gauge.link().WriteSMBusWord_(cmd::kManufacturerAccess, kTemperatureSelectRowRequest, address);
  };
  // A short row is a failed read: writing it back would put zeros into row 15.
  auto readRow = [&](RowImage& row) {
    std::int16_t length = 0;
    const HostCode code = gauge.link().ReadSMBusBlock_(cmd::kDataFlashBlock, row, length, address);
    return code == 0 && length == kRowLength16;
  };

  // Cleared first, so a value not read is 0 or "0", unless a failed host read left something in
  // it.
  context.measuredCellVoltage = 0;
  context.measuredInternalTemperature = "0";
  context.measuredExternalTemperature = "0";

  // Failing to enter raw output only shows the message; the readout goes on and the later reads
  // decide the result.
  if (EnterRawCalibrationOutput(gauge) != 0) gauge.messages().Show(kEnterFailed);
  DelayMs(gauge.clock(), kRawOutputSettleMs);
  if (gauge.link().ReadSMBusWord_(cmd::kVoltage, context.measuredCellVoltage, address) != 0) {
    return fail(kVoltageFailed);
  }
  done.cellVoltage = true;
  DelayMs(gauge.clock(), kShortSettleMs);
  if (writeRowRequest() != 0) return fail(kWordWriteFailed);
  DelayMs(gauge.clock(), kRowRequestSettleMs);

  RowImage written{};
  // The row as stored now; the same image, with the select bit flipped, is written back.
  if (!readRow(written)) return fail(kBlockReadFailed);
  DelayMs(gauge.clock(), kShortSettleMs);
  const std::uint8_t select = written[kTemperatureSelectByte];
  // Example: byte 12 = 0x05 has bit 0 set, so the external sensor is read first and 0x04 is
  // written back.
  const bool externalSelected = (select & kTemperatureSelectBit) != 0;
  const Branch& branch = externalSelected ? kExternalFirst : kInternalFirst;

  std::int16_t temperature = 0;
  if (gauge.link().ReadSMBusWord_(cmd::kTemperature, temperature, address) != 0) return fail(kTemperatureFailed);
  if (branch.afterFirstReadMs >= 0) DelayMs(gauge.clock(), branch.afterFirstReadMs);
  context.*branch.firstField = TemperatureText(temperature);
  done.*branch.firstRead = true;

  // Only bit 0 changes: the other bits of byte 12 are unrelated settings.
  written[kTemperatureSelectByte] = static_cast<std::uint8_t>(select ^ kTemperatureSelectBit);
  if (writeRowRequest() != 0) return fail(kWordWriteFailed);
  DelayMs(gauge.clock(), kRowRequestSettleMs);
  // Writes the first kRowLength bytes only; the buffer's larger size is not sent.
  if (gauge.link().WriteSMBusBlock(cmd::kDataFlashBlock, written, kRowLength16, address) != 0) {
    return fail(kBlockWriteFailed);
  }
  DelayMs(gauge.clock(), branch.afterBlockWriteMs);
  if (writeRowRequest() != 0) return fail(kWordWriteFailed);
  DelayMs(gauge.clock(), kRowRequestSettleMs);
  RowImage readBack{};
  if (!readRow(readBack)) return fail(kBlockReadFailed);
  DelayMs(gauge.clock(), kShortSettleMs);
  // Compares only the row's kRowLength bytes; a mismatch stops before the second temperature is
  // read.
  if (!std::equal(written.begin(), written.begin() + kRowLength16, readBack.begin())) return fail(kVerifyFailed);

  // Raw output is entered again after the row write, with the full settle, before the other sensor
  // is read.
  if (EnterRawCalibrationOutput(gauge) != 0) gauge.messages().Show(kEnterFailed);
  DelayMs(gauge.clock(), kRawOutputSettleMs);
  if (gauge.link().ReadSMBusWord_(cmd::kTemperature, temperature, address) != 0) return fail(kTemperatureFailed);
  DelayMs(gauge.clock(), kSecondTemperatureSettleMs);
  context.*branch.secondField = TemperatureText(temperature);
  done.*branch.secondRead = true;

  // Failing to leave only shows the branch's message; both temperatures are in, so the result
  // stays 0.
  if (LeaveRawCalibrationOutput(gauge) != 0) gauge.messages().Show(branch.leaveFailed);
  return 0;
}

}  // namespace kv
