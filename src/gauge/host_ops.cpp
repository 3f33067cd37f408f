// Shared gauge routines.
#include "gauge/host_ops.h"

#include "gauge/delays.h"

namespace kv {

namespace {

// Stands in while no host link is attached: every transfer fails.
class DetachedLink : public HostLink {
 public:
  // The code every transfer returns while no link is attached.
  static constexpr HostCode kNotAttached = -1;
  HostCode ReadSMBusWord_(std::int16_t, std::int16_t&, std::int16_t&) override { return kNotAttached; }
  HostCode WriteSMBusWord_(std::int16_t, std::int16_t, std::int16_t&) override { return kNotAttached; }
  HostCode ReadSMBusBlock_(std::int16_t, std::span<std::uint8_t>, std::int16_t&, std::int16_t&) override {
    return kNotAttached;
  }
  HostCode WriteSMBusBlock(std::int16_t, std::span<const std::uint8_t>, std::int16_t, std::int16_t&) override {
    return kNotAttached;
  }
  // Reports no pending error, so DrainHostErrors returns after one call.
  HostCode CheckForError() override { return 0; }
};

}  // namespace

HostLink& Gauge::link() const {
  // One detached link, shared by every Gauge while its context has no hostLink.
  static DetachedLink detached;
  return context_->hostLink ? *context_->hostLink : detached;
}

void DrainHostErrors(HostLink& link) {
  // Stops at the first 0, or after kMaxErrorChecks calls when the host keeps reporting an error.
  for (int i = 0; i < kMaxErrorChecks; ++i) {
    if (link.CheckForError() == 0) return;
  }
}

HostCode WriteMac(const Gauge& gauge, std::int16_t word) {
  std::int16_t address = gauge.context().targetAddress;
  // macCommand is an 8-bit field in the context, widened to the link's 16-bit command.
  const HostCode code = gauge.link().WriteSMBusWord_(gauge.context().macCommand, word, address);
  DelayMs(gauge.clock(), kMacSettleMs);
  return code;
}

HostCode CheckGaugeAnswers(const Gauge& gauge) {
  HostLink& link = gauge.link();
  std::int16_t address = gauge.context().targetAddress;
  std::int16_t ignored = 1;
  // This read's code and value are discarded; only the 0x0D read below decides the result.
  link.ReadSMBusWord_(cmd::kManufacturerAccess, ignored, address);
  std::int16_t rsoc = 0;
  const HostCode code = link.ReadSMBusWord_(cmd::kRelativeStateOfCharge, rsoc, address);
  if (code != 0) return code;
  // 100 passes and 101 gives 1; a failed read returns the host's own code before this test.
  return rsoc > 100 ? 1 : 0;
}

}  // namespace kv
