// The host link: the five SMBus operations the control calls on the host's form object.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// 0 means success; any other value is an opaque failure code of the host.
using HostCode = std::int32_t;

// Byte arrays are the caller's fixed-size buffers. A host fills or sends them
// in place, never stores more than the span holds and never resizes them.
class HostLink {
 public:
  virtual ~HostLink() = default;

  virtual HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) = 0;
  virtual HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) = 0;
  // Stores the reply from index 0, never more than bytes.size() bytes, and sets
  // `length` to the count of the reply (an adapter that knows the gauge sent
  // more than fits reports that count, so the short copy never looks complete).
  // The incoming length is not a limit.
  virtual HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                   std::int16_t& targetAddress) = 0;
  // Sends the first `length` bytes; a length beyond the span is refused.
  virtual HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                                   std::int16_t& targetAddress) = 0;
  // Non-zero while a communication error is pending; one pending error is
  // consumed per call, then 0.
  virtual HostCode CheckForError() = 0;
};

}  // namespace kv
