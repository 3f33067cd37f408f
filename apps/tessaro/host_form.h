// Tessaro's form object: the HostLink the control reaches through its container. It owns the
// adapter, counts the bus activity for the status bar and can trace every transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "adapter/open_adapter.h"
#include "gauge/host_link.h"

namespace kv {

class HostForm : public HostLink {
 public:
  explicit HostForm(Adapter adapter);
  ~HostForm() override;
  HostForm(const HostForm&) = delete;
  HostForm& operator=(const HostForm&) = delete;

  // Every later transfer goes to `adapter`; the counters start again.
  void SetAdapter(Adapter adapter);
  const Adapter& adapter() const { return adapter_; }
  // One line per call to `out`, stamped with `seconds()` (the trace format of the simulator).
  // A line that cannot be written ends the trace: traceError() then says why. With
  // `busIoctls`, an i2c-dev bus adds each ioctl as sent and its outcome ahead of the call's line.
  void SetTrace(std::ostream* out, std::function<double()> seconds, bool busIoctls = false);
  const std::string& traceError() const { return traceError_; }
  // Called before every transfer (the host watches when the control starts talking).
  void SetTransferHook(std::function<void()> hook) { hook_ = std::move(hook); }

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override;
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override;
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override;
  HostCode CheckForError() override;

  // Word and block transfers since the adapter was set, failed ones included.
  std::uint64_t transfers() const { return transfers_; }
  // The code of the latest failed transfer (0 while none failed) and which it was ("ReadSMBusWord_ 0x0A").
  HostCode lastError() const { return lastError_; }
  std::uint64_t failures() const { return failures_; }
  // Data-flash rows written (block writes of command 0x2F) since the adapter was set.
  std::uint64_t rowWrites() const { return rowWrites_; }
  const std::string& lastFailedTransfer() const { return lastFailedTransfer_; }

 private:
  void Relink();
  HostCode Count(HostCode code, const char* operation, std::int16_t command);
  void Before();
  void CheckTrace();

  Adapter adapter_;
  std::shared_ptr<HostLink> link_;  // the adapter, or a trace around it
  std::ostream* trace_ = nullptr;
  bool busIoctls_ = false;
  std::function<double()> seconds_;
  std::uint64_t transfers_ = 0;
  HostCode lastError_ = 0;
  std::uint64_t failures_ = 0;
  std::uint64_t rowWrites_ = 0;
  std::string lastFailedTransfer_;
  std::string traceError_;
  std::function<void()> hook_;
};

}  // namespace kv
