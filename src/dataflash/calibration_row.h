// The gauge's 32-byte data-flash calibration row: read into rowBuffer, write back and verify.
#pragma once

#include <cstdint>

#include "gauge/gauge.h"

namespace kv {

// Data-flash byte address where the calibration data begins. Its row is
// kCalibrationBase / 32; kCalibrationBase % 32 is added to every parameter offset.
inline constexpr std::int32_t kCalibrationBase = 0;
// Written through WriteMac to select the row for block command 0x2F.
inline constexpr std::int16_t kRowRequestWord = 0x0100 + kCalibrationBase / 32;
inline constexpr std::size_t kVerificationBufferSize = 256;

inline constexpr const char* kRowVerificationFailed = "Calibration Row written failed verification.";

// Reads the row into rowBuffer. 0 when the row request and the read both
// succeeded and the read delivered exactly 32 bytes, and the row watch (if any) is told
// (RowRead); 1 otherwise (rowBuffer then holds whatever the host left in it). Shows no message.
int ReadCalibrationRow(Gauge& gauge);

// Leaves raw output, writes bytes 0-31 of rowBuffer to the row and reads the
// row back. 0 when the read-back delivered 32 bytes equal to rowBuffer; 1
// otherwise, after the verification message. A failed row request, or a row watch
// that vetoes the write (RowAboutToBeWritten), sends no block write (1, with the same
// message). A complete read-back is told to the row watch (RowReadBack).
int WriteCalibrationRow(const Gauge& gauge);

// The same as WriteCalibrationRow.
int CommitCalibrationRow(const Gauge& gauge);

}  // namespace kv
