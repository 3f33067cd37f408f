// The trace decorator.
#include "adapter/trace_link.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "formats/number_formats.h"
#include "smbus/i2c_dev_link.h"

namespace kv {

namespace {

// Always with a decimal point, whatever locale the front end runs in.
std::string Stamp(double seconds) {
  char text[32];
  // std::to_chars ignores the locale. With fixed format and precision 3, 1.25 becomes "1.250" and
  // 0 becomes "0.000".
  const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  return std::string(text, result.ptr);
}

// The cast to uint16 reads the command's bits as unsigned, so a negative int16 such as -1 is
// passed to HexCode as 65535 and not sign-extended.
std::string Command(std::int16_t command) { return HexCode(static_cast<std::uint16_t>(command)); }

std::string Word(std::int16_t word) {
  char text[8];
  // The output is always four upper-case hex digits after 0x: 50 gives "0x0032" and -1 gives
  // "0xFFFF". The 8-byte buffer holds those 6 characters and the terminator.
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(static_cast<std::uint16_t>(word)));
  return text;
}

// " len=<length>" and, when there are bytes to show, " data=XX XX ...". Only bytes that
// lie inside the caller's buffer are shown.
std::string Block(std::span<const std::uint8_t> bytes, std::int16_t length) {
  std::string text = " len=" + std::to_string(length);
  // A length of zero or less shows no bytes. A length past the buffer is clamped, so length 40
  // with a 32-byte span prints "len=40" but only 32 bytes.
  const std::size_t count = length > 0 ? std::min(bytes.size(), static_cast<std::size_t>(length)) : 0;
  if (count == 0) return text;
  text += " data=";
  for (std::size_t i = 0; i < count; ++i) {
    char hex[4];
    // The first byte has no leading space. hex[4] holds " XX" plus the terminator.
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(bytes[i]));
    text += hex;
  }
  return text;
}

}  // namespace

TraceLink::TraceLink(std::shared_ptr<HostLink> inner, std::ostream& out, std::function<double()> seconds)
    : inner_(std::move(inner)), out_(out), seconds_(std::move(seconds)) {}

HostCode TraceLink::ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) {
  // The stamp is taken before the inner call, so each line shows when its call began, not when it
  // returned.
  const std::string stamp = Stamp(seconds_());
  const HostCode rc = inner_->ReadSMBusWord_(command, word, targetAddress);
  out_ << stamp << " ReadSMBusWord_ " << Command(command) << " -> rc=" << rc;
  // The word is printed only when rc is 0. A failed read shows only its rc.
  if (rc == 0) out_ << " word=" << Word(word);
  // Flushing after every line puts each call on the stream as soon as it returns.
  out_ << '\n' << std::flush;
  return rc;
}

HostCode TraceLink::WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) {
  const std::string stamp = Stamp(seconds_());
  const HostCode rc = inner_->WriteSMBusWord_(command, word, targetAddress);
  // Writes show their command and data before the rc, since those are what was sent whatever the
  // outcome.
  out_ << stamp << " WriteSMBusWord_ " << Command(command) << ' ' << Word(word) << " -> rc=" << rc << '\n'
       << std::flush;
  return rc;
}

HostCode TraceLink::ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                    std::int16_t& targetAddress) {
  const std::string stamp = Stamp(seconds_());
  const HostCode rc = inner_->ReadSMBusBlock_(command, bytes, length, targetAddress);
  out_ << stamp << " ReadSMBusBlock_ " << Command(command) << " -> rc=" << rc;
  if (rc == 0) out_ << Block(bytes, length);
  out_ << '\n' << std::flush;
  return rc;
}

HostCode TraceLink::WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                                    std::int16_t& targetAddress) {
  const std::string stamp = Stamp(seconds_());
  const HostCode rc = inner_->WriteSMBusBlock(command, bytes, length, targetAddress);
  out_ << stamp << " WriteSMBusBlock " << Command(command) << Block(bytes, length) << " -> rc=" << rc << '\n'
       << std::flush;
  return rc;
}

HostCode TraceLink::CheckForError() {
  const std::string stamp = Stamp(seconds_());
  const HostCode rc = inner_->CheckForError();
  // The code is written bare, without "rc=", matching the header's example line.
  out_ << stamp << " CheckForError -> " << rc << '\n' << std::flush;
  return rc;
}

bool TraceBusIoctls(HostLink& link, std::ostream* out, std::function<double()> seconds) {
  // The cast is on `link` itself. A TraceLink that wraps a bus is not an I2cDevLink, so the caller
  // has to pass the inner link, for example TraceLink::inner().
  auto* bus = dynamic_cast<I2cDevLink*>(&link);
  if (bus == nullptr) return false;
  if (out == nullptr) {
    // An empty function removes the bus's trace. This still counts as success because the link is
    // a bus.
    bus->SetTrace({});
    return true;
  }
  // The callback keeps the stream pointer and its own copy of the clock. Each ioctl is stamped
  // when the bus reports it, which is ahead of the TraceLink line for the same call.
  bus->SetTrace([out, seconds = std::move(seconds)](std::string_view line) {
    *out << Stamp(seconds()) << " ioctl " << line << '\n';
  });
  return true;
}

std::string TraceBusRefusal(bool tracing, const GaugeChoice& gauge) {
  // An empty string means --trace-bus is allowed: tracing is on and the gauge is an i2c-dev bus.
  // Any other case gives the one refusal text.
  if (tracing && gauge.kind == GaugeChoice::Kind::I2c) return {};
  return "--trace-bus needs --trace and --gauge i2c:/dev/i2c-N";
}

}  // namespace kv
