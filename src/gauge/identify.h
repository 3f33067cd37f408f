// Device identification: the gauge's identification block turned into the four identity pieces.
#pragma once

#include <cstdint>

#include "gauge/gauge.h"

namespace kv {

inline constexpr std::int16_t kIdentifyWriteLength = 62;
inline constexpr std::size_t kIdentifyBufferSize = 129;
inline constexpr std::int32_t kIdentifySettleStepMs = 100;
// Clean CheckForError rounds in a row that end the settle.
inline constexpr int kIdentifyCleanChecks = 4;
inline constexpr std::int32_t kIdentifyAcceptedWaitMs = 500;

// Wakes the gauge's identification (62 zero bytes to 0x22, 0x20, 0x22), lets
// the host's errors settle, reads the 0x2F reply and, for an accepted 11- or
// 13-byte reply, waits 500 ms and sets devicePiece, firmwarePiece, buildPiece
// and versionPiece. Any other outcome leaves the pieces as they were. Shows no
// message.
void IdentifyDevice(Gauge& gauge);

}  // namespace kv
