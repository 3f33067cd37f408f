// Calibration row read and verified write.
#include "dataflash/calibration_row.h"

#include <algorithm>
#include <array>

#include "gauge/cal_mode.h"
#include "gauge/delays.h"
#include "gauge/host_ops.h"

namespace kv {

namespace {

constexpr std::int32_t kRowRequestSettleMs = 100;
constexpr std::int32_t kRowReadSettleMs = 200;
constexpr std::int32_t kWriteRequestSettleMs = 10;  // waited twice before the block write
constexpr std::int32_t kRowWriteSettleMs = 200;
constexpr std::int32_t kVerifyRequestSettleMs = 10;

constexpr auto kRowLength16 = static_cast<std::int16_t>(kRowLength);

std::span<const std::uint8_t> RowBytes(std::span<const std::uint8_t> buffer) { return buffer.first(kRowLength); }

}  // namespace

int ReadCalibrationRow(Gauge& gauge) {
  GaugeContext& context = gauge.context();
  DrainHostErrors(gauge.link());
  // A request that fails leaves the gauge on the row selected before (row 15 after a
  // reading): what follows would be another row's bytes, so the read counts as failed.
  const HostCode request = WriteMac(gauge, kRowRequestWord);
  DelayMs(gauge.clock(), kRowRequestSettleMs);
  std::int16_t length = 0;
  const HostCode code =
      gauge.link().ReadSMBusBlock_(cmd::kDataFlashBlock, context.rowBuffer, length, context.targetAddress);
  const bool read = request == 0 && code == 0 && length == kRowLength16;
  if (read && context.rowWatch) context.rowWatch->RowRead(RowBytes(context.rowBuffer));
  DelayMs(gauge.clock(), kRowReadSettleMs);
  DelaySeconds(gauge.clock(), context.rowReadSettleSeconds);
  return read ? 0 : 1;
}

int WriteCalibrationRow(const Gauge& gauge) {
  const GaugeContext& context = gauge.context();
  std::int16_t address = context.targetAddress;
  DrainHostErrors(gauge.link());
  LeaveRawCalibrationOutput(gauge);
  const HostCode request = WriteMac(gauge, kRowRequestWord);
  DelayMs(gauge.clock(), kWriteRequestSettleMs);
  DelayMs(gauge.clock(), kWriteRequestSettleMs);
  // Without the row request the gauge keeps whatever row it had selected: the block write
  // would overwrite an unknown row, so it is not sent.
  // The host may veto the write (its record of the row as found could not be kept): nothing is sent.
  if (request != 0 || (context.rowWatch && !context.rowWatch->RowAboutToBeWritten(RowBytes(context.rowBuffer)))) {
    gauge.messages().Show(kRowVerificationFailed);
    return 1;
  }
  gauge.link().WriteSMBusBlock(cmd::kDataFlashBlock, context.rowBuffer, kRowLength16, address);
  DelayMs(gauge.clock(), kRowWriteSettleMs);
  gauge.link().CheckForError();
  WriteMac(gauge, kRowRequestWord);
  DelayMs(gauge.clock(), kVerifyRequestSettleMs);

  std::array<std::uint8_t, kVerificationBufferSize> readBack{};
  std::int16_t length = kRowLength16;
  const HostCode code = gauge.link().ReadSMBusBlock_(cmd::kDataFlashBlock, readBack, length, address);
  // A read-back that failed or came short proves nothing, even when the zeros
  // left in the buffer happen to match the row.
  const bool readBackComplete = code == 0 && length == kRowLength16;
  if (readBackComplete && context.rowWatch) context.rowWatch->RowReadBack(RowBytes(readBack));
  if (!readBackComplete ||
      !std::equal(context.rowBuffer.begin(), context.rowBuffer.begin() + kRowLength16, readBack.begin())) {
    gauge.messages().Show(kRowVerificationFailed);
    return 1;
  }
  return 0;
}

int CommitCalibrationRow(const Gauge& gauge) { return WriteCalibrationRow(gauge); }

}  // namespace kv
