// Calibration mode and raw calibration output.
#include "gauge/cal_mode.h"

#include <array>

#include "gauge/calibration_mode_check.h"
#include "gauge/delays.h"
#include "gauge/host_ops.h"

namespace kv {

namespace {

constexpr std::int32_t kStatusSettleMs = 70;
constexpr std::int32_t kCalModeRequestMs = 100;
// Only the first request waits this long after the reset; the retries in the loop request again
// without it.
constexpr std::int32_t kFirstRequestMs = 1000;  // only before the first raw-output request
constexpr std::int32_t kRawBlockReadyMs = 1100;
constexpr std::int32_t kOffsetResetMs = 100;
constexpr std::int32_t kOffsetRetryExitMs = 10;
constexpr std::int32_t kOffsetRetryResetMs = 20;
constexpr std::int32_t kLeaveFirstReadMs = 50;
constexpr std::int32_t kLeaveRereadMs = 200;

constexpr int kMaxCalibrationPasses = 10;  // the loop gives up once passes exceed this
constexpr int kMinSequenceChanges = 2;     // a block is accepted once changes exceed this
constexpr int kMaxOffsetPasses = 5;
constexpr int kMaxLeavePasses = 5;

constexpr std::size_t kScratchSize = 256;

// Block read of command 0x23 into `bytes`; `length` keeps the host's last count.
HostCode ReadRawBlock(const Gauge& gauge, std::span<std::uint8_t> bytes, std::int16_t& length) {
  // A copy, because the link takes the address by reference.
  std::int16_t address = gauge.context().targetAddress;
  return gauge.link().ReadSMBusBlock_(cmd::kRawBlock, bytes, length, address);
}

// Accepted only when the type byte matches and the host's reply count equals the configured block
// size exactly.
bool IsGoodBlock(const GaugeContext& context, std::uint8_t type, std::int16_t length) {
  return context.rawCalData[kRawBlockTypeByte] == type && length == context.rawCalDataBlockSize;
}

}  // namespace

// Pending host errors are drained first. Read results are not checked: if a failed read leaves
// status untouched, it stays 0 and reads as not in calibration mode.
void QueryCalibrationStatus(Gauge& gauge) {
  GaugeContext& context = gauge.context();
  DrainHostErrors(gauge.link());
  std::int16_t status = 0;
  gauge.link().ReadSMBusWord_(cmd::kStatus, status, context.targetAddress);
  DelayMs(gauge.clock(), kStatusSettleMs);
  if (StatusShowsCalibrationMode(status)) {
    context.inCalMode = kTrue;
    return;
  }
  WriteMac(gauge, context.calModeCommand);
  DelayMs(gauge.clock(), kCalModeRequestMs);
  // Reuses status: a failed second read that leaves it untouched keeps the first read's value,
  // whose bit 15 was clear.
  gauge.link().ReadSMBusWord_(cmd::kStatus, status, context.targetAddress);
  DelayMs(gauge.clock(), kStatusSettleMs);
  context.inCalMode = StatusShowsCalibrationMode(status) ? kTrue : kFalse;
}

int EnterRawCalibrationOutput(Gauge& gauge) {
  GaugeContext& context = gauge.context();
  std::int16_t length = 0;
  WriteMac(gauge, context.exitCalCommand);
  WriteMac(gauge, kRawOutputReset);
  DelayMs(gauge.clock(), kFirstRequestMs);
  WriteMac(gauge, context.outputCalValuesCommand);
  DelayMs(gauge.clock(), kRawBlockReadyMs);
  // The host code of this read is ignored; only the block contents and length decide.
  ReadRawBlock(gauge, context.rawCalData, length);

  // changes starts at 0 and rises only inside the loop, so the first check always fails and at
  // least three repeated requests are made before a block can be accepted.
  std::int16_t passes = 0;
  std::int16_t changes = 0;
  for (;;) {
    if (IsGoodBlock(context, kRawCalibrationBlock, length) && changes > kMinSequenceChanges) break;
    // passes exceeds 10 only after the eleventh repeated request, the last block read.
    if (passes > kMaxCalibrationPasses) break;
    WriteMac(gauge, context.exitCalCommand);
    WriteMac(gauge, kRawOutputReset);
    WriteMac(gauge, context.outputCalValuesCommand);
    DelayMs(gauge.clock(), kRawBlockReadyMs);
    ReadRawBlock(gauge, context.rawCalData, length);
    ++passes;
    // The sequence byte is compared with the change counter, not with the previous byte: a byte
    // held at 5 raises changes on passes 1 to 3 (5 differs from 0, 1 and 2).
    if (context.rawCalData[kRawSequenceByte] != changes) ++changes;
  }
  // Decided by the pass counter alone: a good block on the last pass still fails.
  return passes > kMaxCalibrationPasses ? 1 : 0;
}

int ReadRawOffsetData(Gauge& gauge) {
  GaugeContext& context = gauge.context();
  std::int16_t length = 0;
  WriteMac(gauge, context.exitCalCommand);
  WriteMac(gauge, kRawOutputReset);
  DelayMs(gauge.clock(), kOffsetResetMs);
  // The offset request is written twice, each write followed by the 20 ms MAC wait, before the
  // block wait.
  WriteMac(gauge, context.outputCalValuesforOffsetCommand);
  WriteMac(gauge, context.outputCalValuesforOffsetCommand);
  DelayMs(gauge.clock(), kRawBlockReadyMs);
  const HostCode code = ReadRawBlock(gauge, context.rawCalData, length);
  // The early return also needs host code 0. A good block with a failed code falls into the loop,
  // which breaks at once with passes 0 and returns 0 without another request.
  if (IsGoodBlock(context, kRawOffsetBlock, length) && code == 0) return 0;

  std::int16_t passes = 0;
  for (;;) {
    if (IsGoodBlock(context, kRawOffsetBlock, length)) break;
    if (passes > kMaxOffsetPasses) break;
    // Retries use short waits after the exit and reset writes instead of the longer wait used at
    // the start.
    WriteMac(gauge, context.exitCalCommand);
    DelayMs(gauge.clock(), kOffsetRetryExitMs);
    WriteMac(gauge, kRawOutputReset);
    DelayMs(gauge.clock(), kOffsetRetryResetMs);
    WriteMac(gauge, context.outputCalValuesforOffsetCommand);
    DelayMs(gauge.clock(), kRawBlockReadyMs);
    ReadRawBlock(gauge, context.rawCalData, length);
    ++passes;
  }
  return passes > kMaxOffsetPasses ? 1 : 0;
}

int LeaveRawCalibrationOutput(const Gauge& gauge) {
  const GaugeContext& context = gauge.context();
  // The blocks are read into local scratch, so rawCalData keeps the accepted calibration or offset
  // block.
  std::array<std::uint8_t, kScratchSize> scratch{};
  std::int16_t length = 0;
  WriteMac(gauge, context.exitCalCommand);
  WriteMac(gauge, kRawOutputReset);
  DelayMs(gauge.clock(), kLeaveFirstReadMs);
  ReadRawBlock(gauge, scratch, length);
  DelayMs(gauge.clock(), kLeaveRereadMs);
  // The first read's length is overwritten here; only this second reply, 200 ms later, decides the
  // early return.
  ReadRawBlock(gauge, scratch, length);
  if (length == kRawOutputEndedLength) return 0;

  std::int16_t passes = 0;
  for (;;) {
    if (length == kRawOutputEndedLength) break;
    if (passes > kMaxLeavePasses) break;
    // Retries write only the exit command, without the reset word.
    WriteMac(gauge, context.exitCalCommand);
    DelayMs(gauge.clock(), kLeaveRereadMs);
    ReadRawBlock(gauge, scratch, length);
    ++passes;
  }
  return passes > kMaxLeavePasses ? 1 : 0;
}

}  // namespace kv
