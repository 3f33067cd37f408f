// The row watch: what the control tells its host about the gauge's calibration row (row 0) as it
// reads and writes it, so that a record keeps the row as found and as left from the control's own
// word, not from the bus.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

class RowWatch {
 public:
  virtual ~RowWatch() = default;
  // Row 0 read whole, before the control patches it: the row as found.
  virtual void RowRead(std::span<const std::uint8_t> row) = 0;
  // Row 0 is about to be written with `row`. False vetoes the write: nothing is sent, and the
  // control reports the write as failed.
  virtual bool RowAboutToBeWritten(std::span<const std::uint8_t> row) = 0;
  // Row 0 read back whole after a write: the row as left (whether or not it matches).
  virtual void RowReadBack(std::span<const std::uint8_t> row) = 0;
};

}  // namespace kv
