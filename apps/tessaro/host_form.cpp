// Tessaro's form object.
#include "host_form.h"

#include <cerrno>
#include <cstring>

#include "adapter/trace_link.h"
#include "formats/number_formats.h"
#include "gauge/host_ops.h"

namespace kv {

// Goes through SetAdapter so the first adapter gets the same counter reset and link setup as any
// later one.
HostForm::HostForm(Adapter adapter) { SetAdapter(std::move(adapter)); }

// The bus may outlive the form (a link still held elsewhere): its ioctl lines stop with it.
HostForm::~HostForm() {
  if (adapter_.link) TraceBusIoctls(*adapter_.link, nullptr, {});
}

void HostForm::SetAdapter(Adapter adapter) {
  // The old bus's ioctl trace is detached before the adapter is replaced, because that link may
  // stay alive elsewhere and would keep writing here.
  if (adapter_.link) TraceBusIoctls(*adapter_.link, nullptr, {});
  adapter_ = std::move(adapter);
  transfers_ = 0;
  lastError_ = 0;
  lastFailedTransfer_.clear();
  Relink();
}

// Relink rebuilds link_, so the new stream and clock apply from the next transfer on.
void HostForm::SetTrace(std::ostream* out, std::function<double()> seconds, bool busIoctls) {
  trace_ = out;
  busIoctls_ = busIoctls;
  seconds_ = std::move(seconds);
  Relink();
}

void HostForm::Relink() {
  // With a trace, link_ is a TraceLink wrapped around the adapter's link; ioctl lines go out only
  // when both a trace and busIoctls are set.
  link_ = trace_ != nullptr ? std::make_shared<TraceLink>(adapter_.link, *trace_, seconds_) : adapter_.link;
  if (adapter_.link) TraceBusIoctls(*adapter_.link, trace_ != nullptr && busIoctls_ ? trace_ : nullptr, seconds_);
}

void HostForm::Before() {
  if (hook_) hook_();
  // errno is cleared so that CheckTrace reads an error from this transfer's own trace write, not a
  // stale one.
  errno = 0;
}

// A trace that lost a line is no record of the conversation: it stops, and the host says why.
void HostForm::CheckTrace() {
  // A stream in a failed state means a line was lost; errno names the cause, or "write error" when
  // it is 0, and Relink then drops the TraceLink.
  if (trace_ == nullptr || *trace_) return;
  const int error = errno;
  traceError_ = std::string("cannot write the trace: ") + (error != 0 ? std::strerror(error) : "write error");
  trace_ = nullptr;
  Relink();
}

// Each call counts as a transfer; a non-zero code also records the failure, with the command
// masked to its low byte, so command -1 shows as 0xFF.
HostCode HostForm::Count(HostCode code, const char* operation, std::int16_t command) {
  CheckTrace();
  ++transfers_;
  if (code != 0) {
    ++failures_;
    lastError_ = code;
    lastFailedTransfer_ = std::string(operation) + " " + HexCode(static_cast<unsigned>(command) & 0xFFU);
  }
  return code;
}

HostCode HostForm::ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) {
  Before();
  return Count(link_->ReadSMBusWord_(command, word, targetAddress), "ReadSMBusWord_", command);
}

HostCode HostForm::WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) {
  Before();
  return Count(link_->WriteSMBusWord_(command, word, targetAddress), "WriteSMBusWord_", command);
}

HostCode HostForm::ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                   std::int16_t& targetAddress) {
  Before();
  return Count(link_->ReadSMBusBlock_(command, bytes, length, targetAddress), "ReadSMBusBlock_", command);
}

HostCode HostForm::WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                                   std::int16_t& targetAddress) {
  Before();
  // A row write is counted when it is attempted, before the call, so a failed one counts too.
  if (command == cmd::kDataFlashBlock) ++rowWrites_;
  return Count(link_->WriteSMBusBlock(command, bytes, length, targetAddress), "WriteSMBusBlock", command);
}

// Neither counted nor hooked: only the trace is checked, after the call.
HostCode HostForm::CheckForError() {
  errno = 0;
  const HostCode code = link_->CheckForError();
  CheckTrace();
  return code;
}

}  // namespace kv
