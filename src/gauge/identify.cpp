// Device identification.
#include "gauge/identify.h"

#include <array>
#include <string>

#include "formats/number_formats.h"
#include "gauge/delays.h"
#include "gauge/host_ops.h"

namespace kv {

namespace {

constexpr std::int16_t kShortReplyLength = 11;
constexpr std::int16_t kLongReplyLength = 13;
constexpr std::uint8_t kBuildInByte9 = 0xFF;
constexpr std::uint8_t kLongReplyValid = 1;

// Waits until the host reports no pending error for four rounds in a row, 100 ms
// apart. A round that meets errors drains them at once and starts the count
// again. The host may never clear its error: after kMaxErrorChecks errors in
// all the settle ends and the read goes ahead.
void SettleHostErrors(const Gauge& gauge) {
  HostLink& link = gauge.link();
  int errors = 0;
  int count = 0;
  while (count < kIdentifyCleanChecks) {
    DelayMs(gauge.clock(), kIdentifySettleStepMs);
    while (link.CheckForError() != 0) {
      count = 0;
      if (++errors >= kMaxErrorChecks) return;
    }
    ++count;
  }
}

}  // namespace

void IdentifyDevice(Gauge& gauge) {
  HostLink& link = gauge.link();
  std::int16_t& address = gauge.context().targetAddress;
  std::array<std::uint8_t, kIdentifyBufferSize> reply{};

  for (const std::int16_t command : {cmd::kIdentifyWriteB, cmd::kIdentifyWriteA, cmd::kIdentifyWriteB}) {
    link.WriteSMBusBlock(command, reply, kIdentifyWriteLength, address);
  }

  SettleHostErrors(gauge);

  std::int16_t length = kShortReplyLength;
  if (link.ReadSMBusBlock_(cmd::kDataFlashBlock, reply, length, address) != 0) return;

  std::string build;
  if (length == kShortReplyLength) {
    build = std::to_string(reply[6] != kBuildInByte9 ? reply[6] : reply[9]);
  } else if (length == kLongReplyLength && reply[10] == kLongReplyValid) {
    build = (reply[11] != 0 ? Hex(reply[11]) : std::string()) + Hex(reply[12]);
  } else {
    return;
  }

  DelayMs(gauge.clock(), kIdentifyAcceptedWaitMs);
  GaugeContext& context = gauge.context();
  context.devicePiece = Hex(reply[0]) + HexByte(reply[1]);
  context.firmwarePiece = Hex(reply[2]) + "_" + HexByte(reply[3]);
  context.buildPiece = build;
  context.versionPiece = HexByte(reply[4]) + HexByte(reply[5]);
}

}  // namespace kv
