// A PCA9548 eight-channel I2C switch on a bridge's bus, with whatever sits on each channel behind
// it, as the chip's data sheet describes it:
// - it answers at 0x70 (A2..A0 low) on the upstream bus, whatever its channels;
// - its one control register, 0 at power-up, enables channel n with bit n; a write stores its last
//   data byte, a read returns the register;
// - a new selection takes effect at the STOP that ends the write;
// - every other address goes down every enabled channel at once: nothing enabled, nothing
//   acknowledges; several enabled, each device sees the transfer and the bytes read are the
//   wired AND of their answers.
// Linux's i2c-mux-pca954x relies on no more: pca954x_init() writes the register once at probe
// (i2c_smbus_write_byte(), 0 with idle_state as-is), pca954x_select_chan() writes 1 << channel as
// an SMBus send byte (pca954x_reg_write()) only when it differs from the last value written, and
// pca954x_deselect_mux() writes again only with an idle_state set.
//
// Each channel's device gets its own trace file: one line per transfer that reached it, its
// messages as nbcal's bus trace writes an I2C_RDWR ("0x0B w1 [0D] 0x0B r2").
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "i2c_preload/wire_gauge.h"

namespace kv::test {

class Pca9548 : public WireDevice {
 public:
  static constexpr std::uint16_t kAddress = 0x70;
  static constexpr int kChannels = 8;

  // `channels[c]` sits on channel c (null: nothing there); up to eight. Channel c's trace goes to
  // `traceFiles[c]` ("" for none).
  Pca9548(std::vector<std::unique_ptr<WireDevice>> channels, const std::vector<std::string>& traceFiles);
  ~Pca9548() override;
  Pca9548(const Pca9548&) = delete;
  Pca9548& operator=(const Pca9548&) = delete;

  bool Transfer(std::span<const WireMessage> messages) override;

  std::uint8_t control() const { return control_; }

 private:
  struct Channel {
    std::unique_ptr<WireDevice> device;
    std::FILE* trace = nullptr;
  };

  // The messages for the channels' devices, sent down every enabled channel.
  bool Downstream(std::span<const WireMessage> messages);
  static void Trace(std::FILE* trace, std::span<const WireMessage> messages);

  std::vector<Channel> channels_;
  std::uint8_t control_ = 0;
};

}  // namespace kv::test
