// A scripted HostLink for unit tests.
#include "support/fake_host_link.h"

#include <algorithm>
#include <cstdio>

#include "formats/number_formats.h"

namespace kv::test {

namespace {
// Scripted replies for a HostLink test double. Each transfer first asks TakeFailure whether a
// scripted failure applies. Only when it does not is the reply drawn from the per-command queues.
// Record then appends the call and runs the observer. CallsOf and Transcript read that call list
// back, so tests can check which transfers were made and in what order.
std::string Hex2(int v) { return HexCode(static_cast<unsigned>(v) & 0xFFU); }
// Masks to 16 bits so a negative int16 word prints as four hex digits: -1 becomes "0xFFFF", which
// with its terminator fits the 8-byte buffer.
std::string Hex4(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", static_cast<unsigned>(v) & 0xFFFFU);
  return b;
}
}  // namespace

void FakeHostLink::Fail(Op op, std::int16_t command, int times, HostCode code) {
  failures_.push_back({op, command, times, code});
}

// The first entry for this op and command with times not zero wins, so an exhausted entry lets a
// later one for the same pair take over. Negative times are never counted down, so such an entry
// fails every call. 0 means no scripted failure.
HostCode FakeHostLink::TakeFailure(Op op, std::int16_t command) {
  for (auto& f : failures_) {
    if (f.op == op && f.command == command && f.times != 0) {
      if (f.times > 0) --f.times;
      return f.code;
    }
  }
  return 0;
}

void FakeHostLink::Record(Call call) {
  calls_.push_back(std::move(call));
  // The observer runs once the call is already in calls_, so it can change the replies that the
  // next transfer will get.
  if (observer_) observer_(calls_.back());
}

std::vector<Call> FakeHostLink::CallsOf(Op op) const {
  std::vector<Call> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out), [op](const Call& c) { return c.op == op; });
  return out;
}

std::vector<std::string> FakeHostLink::Transcript(bool withErrorChecks) const {
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    switch (c.op) {
      case Op::ReadWord: out.push_back("R " + Hex2(c.command)); break;
      case Op::WriteWord: out.push_back("W " + Hex2(c.command) + " " + Hex4(c.word)); break;
      case Op::ReadBlock: out.push_back("RB " + Hex2(c.command)); break;
      case Op::WriteBlock: out.push_back("WB " + Hex2(c.command) + " " + std::to_string(c.length)); break;
      case Op::CheckForError:
        if (withErrorChecks) out.push_back("E");
        break;
    }
  }
  return out;
}

HostCode FakeHostLink::ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) {
  Call call{Op::ReadWord, command, 0, {}, 0, targetAddress, TakeFailure(Op::ReadWord, command)};
  // On a scripted failure the caller's word is left untouched and the recorded word stays 0.
  if (call.rc == 0) {
    auto it = words_.find(command);
    if (it != words_.end() && !it->second.empty()) {
      word = it->second.front();
      // The last queued value is never popped, so it repeats forever. A command with nothing
      // queued reads 0.
      if (it->second.size() > 1) it->second.pop_front();
    } else {
      word = 0;
    }
    call.word = word;
  }
  Record(std::move(call));
  return calls_.back().rc;
}

HostCode FakeHostLink::WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) {
  Record({Op::WriteWord, command, word, {}, 0, targetAddress, TakeFailure(Op::WriteWord, command)});
  return calls_.back().rc;
}

HostCode FakeHostLink::ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                       std::int16_t& targetAddress) {
  Call call{Op::ReadBlock, command, 0, {}, length, targetAddress, TakeFailure(Op::ReadBlock, command)};
  if (call.rc == 0) {
    std::vector<std::uint8_t> reply;
    auto it = blocks_.find(command);
    if (it != blocks_.end() && !it->second.empty()) {
      reply = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    // A reply longer than the buffer is cut short, and length reports the bytes actually copied: a
    // 40-byte reply into a 32-byte span gives 32. A command with nothing queued gives length 0.
    const std::size_t n = std::min(reply.size(), bytes.size());
    std::copy_n(reply.begin(), n, bytes.begin());
    length = static_cast<std::int16_t>(n);
    call.data.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
  }
  Record(std::move(call));
  return calls_.back().rc;
}

HostCode FakeHostLink::WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                                       std::int16_t& targetAddress) {
  Call call{Op::WriteBlock, command, 0, {}, length, targetAddress, TakeFailure(Op::WriteBlock, command)};
  // A length outside the span is recorded as kFailure whatever TakeFailure returned.
  if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) {
    call.rc = kFailure;
  } else {
    // The written bytes are recorded even when a scripted failure code is returned.
    call.data.assign(bytes.begin(), bytes.begin() + length);
  }
  Record(std::move(call));
  return calls_.back().rc;
}

HostCode FakeHostLink::CheckForError() {
  HostCode rc = 0;
  // Each check returns 1 while errors are pending. A negative count is never decremented, so
  // errors are reported forever.
  if (pendingErrors_ != 0) {
    rc = 1;
    if (pendingErrors_ > 0) --pendingErrors_;
  }
  Record({Op::CheckForError, 0, 0, {}, 0, 0, rc});
  return rc;
}

}  // namespace kv::test
