// Calibration mode and the gauge's raw calibration output on block command 0x23.
#pragma once

#include <cstdint>

#include "gauge/gauge.h"

namespace kv {

// The raw block: byte 0 a sequence byte, byte 1 the block type, bytes 2-3 a
// signed raw value, low byte first.
inline constexpr std::size_t kRawSequenceByte = 0;
inline constexpr std::size_t kRawBlockTypeByte = 1;
inline constexpr std::uint8_t kRawCalibrationBlock = 1;
inline constexpr std::uint8_t kRawOffsetBlock = 2;
// Command 0x23 answers this many bytes once the gauge has left raw output.
inline constexpr std::int16_t kRawOutputEndedLength = 8;
// The word written after exitCalCommand before every new raw-output request.
inline constexpr std::int16_t kRawOutputReset = 1;

// Reads status word 0xB1 (bit 15 = calibration mode); if clear, requests the
// mode with calModeCommand and reads it again. Sets inCalMode to what the last
// read showed. Failed reads are not reported.
void QueryCalibrationStatus(Gauge& gauge);

// Starts raw calibration output and repeats the request until a type-1 block
// of rawCalDataBlockSize bytes has arrived and the sequence byte has changed
// three times. 0 when accepted (the block is in rawCalData); 1 after 11
// repeated requests, even when the last one was good. Shows no message.
int EnterRawCalibrationOutput(Gauge& gauge);

// Starts raw offset output and waits for a type-2 block of
// rawCalDataBlockSize bytes. 0 when accepted (the block is in rawCalData);
// 1 after 6 repeated requests, even when the last one was good. Shows no message.
int ReadRawOffsetData(Gauge& gauge);

// Ends raw output. 0 once command 0x23 answers with 8 bytes; 1 after 6
// repeated requests. rawCalData is not touched. Shows no message.
int LeaveRawCalibrationOutput(const Gauge& gauge);

}  // namespace kv
