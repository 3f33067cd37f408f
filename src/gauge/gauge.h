// What the gauge routines work on: the shared state and the seams to the outside.
#pragma once

#include "gauge/gauge_context.h"
#include "gauge/host_link.h"
#include "platform/clock.h"
#include "platform/message_boxes.h"

namespace kv {

// The SMBus address of the gauge in the control's (8-bit read) form.
inline constexpr std::int16_t kGaugeAddress = 0x17;

// A routine that writes the shared state takes `Gauge&`; one that only reads it
// takes `const Gauge&` and sees a const GaugeContext. The seams (clock, message
// boxes, host link) are the outside world, not the gauge's state, and are
// reachable either way. A reader hands the host link a copy of targetAddress:
// the link takes the address by reference, but the control never expects it
// to change.
//
// Movable but not copyable: a copy of a const Gauge would hand out the context
// for writing again.
class Gauge {
 public:
  Gauge(GaugeContext& context, Clock& clock, MessageBoxes& messages)
      : context_(&context), clock_(&clock), messages_(&messages) {}
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;
  Gauge(Gauge&&) noexcept = default;
  Gauge& operator=(Gauge&&) noexcept = default;
  ~Gauge() = default;

  GaugeContext& context() { return *context_; }
  const GaugeContext& context() const { return *context_; }
  Clock& clock() const { return *clock_; }
  MessageBoxes& messages() const { return *messages_; }

  // The host link, or a link that fails every transfer while none is attached.
  HostLink& link() const;

 private:
  GaugeContext* context_;
  Clock* clock_;
  MessageBoxes* messages_;
};

}  // namespace kv
