// The host link: the five SMBus operations the control calls on the host's form object.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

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

// Passes every call on to the link inside; a link that watches or changes some calls derives
// from it and overrides only those.
class ForwardingLink : public HostLink {
 public:
  explicit ForwardingLink(std::shared_ptr<HostLink> inner) : inner_(std::move(inner)) {}

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override {
    return inner_->ReadSMBusWord_(command, word, targetAddress);
  }
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override {
    return inner_->WriteSMBusWord_(command, word, targetAddress);
  }
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override {
    return inner_->ReadSMBusBlock_(command, bytes, length, targetAddress);
  }
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override {
    return inner_->WriteSMBusBlock(command, bytes, length, targetAddress);
  }
  HostCode CheckForError() override { return inner_->CheckForError(); }

 protected:
  HostLink& inner() { return *inner_; }
  const std::shared_ptr<HostLink>& innerLink() const { return inner_; }
  // Every later call goes to `inner`.
  void SetInner(std::shared_ptr<HostLink> inner) { inner_ = std::move(inner); }

 private:
  std::shared_ptr<HostLink> inner_;
};

// The link a host attaches the control to when what lies behind it may change without a new
// start-up: a restore sends its row write through the restore's record, then puts the link back.
class SwitchedLink final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  using ForwardingLink::innerLink;
  using ForwardingLink::SetInner;
};

}  // namespace kv
