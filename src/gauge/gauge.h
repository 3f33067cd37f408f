// What the gauge routines work on: the shared state and the seams to the outside.
#pragma once

#include "gauge/gauge_context.h"
#include "gauge/host_link.h"
#include "platform/clock.h"
#include "platform/message_boxes.h"

namespace kv {

// The SMBus address of the gauge in the control's (8-bit read) form.
inline constexpr std::int16_t kGaugeAddress = 0x17;

struct Gauge {
  GaugeContext& context;
  Clock& clock;
  MessageBoxes& messages;

  // The host link, or a link that fails every transfer while none is attached.
  HostLink& link() const;
};

}  // namespace kv
