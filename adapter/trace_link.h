// A HostLink decorator that writes one line per call to a stream: the bus conversation as text.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "adapter/gauge_choice.h"
#include "gauge/host_link.h"

namespace kv {

// Lines, in call order, stamped with `seconds()` to three decimals:
//   0.000 ReadSMBusWord_ 0x0D -> rc=0 word=0x0032
//   0.040 WriteSMBusWord_ 0x00 0x0100 -> rc=0
//   0.160 ReadSMBusBlock_ 0x2F -> rc=0 len=32 data=80 00 ...
//   1.250 WriteSMBusBlock 0x2F len=32 data=80 00 ... -> rc=0
//   1.450 CheckForError -> 0
// A failed read shows only its rc; a block of no bytes shows no data= part.
class TraceLink : public HostLink {
 public:
  TraceLink(std::shared_ptr<HostLink> inner, std::ostream& out, std::function<double()> seconds);

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override;
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override;
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override;
  HostCode CheckForError() override;

  HostLink& inner() const { return *inner_; }

 private:
  std::shared_ptr<HostLink> inner_;
  std::ostream& out_;
  std::function<double()> seconds_;
};

// Adds the kernel's view to a trace: on an i2c-dev bus, each ioctl as sent (the bytes of a
// write in brackets) and its outcome, on a line of its own ahead of the line of the call it
// serves:
//   0.160 ioctl I2C_RDWR 0x0B w1 [2F] 0x0B r33 -> ok
//   0.160 ReadSMBusBlock_ 0x2F -> rc=0 len=32 data=80 00 ...
// A null `out` stops them. False, and nothing changed, when `link` is not an i2c-dev bus.
bool TraceBusIoctls(HostLink& link, std::ostream* out, std::function<double()> seconds);

// Why --trace-bus cannot be given (it needs --trace and an i2c-dev bus); "" when it can.
std::string TraceBusRefusal(bool tracing, const GaugeChoice& gauge);

}  // namespace kv
