// Writes go straight to the descriptor; a short write is continued, an interrupted one retried.
#include "descriptor_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::nbcal {

// Pending bytes are written before the descriptor is closed; a failure here goes unreported.
DescriptorOutput::~DescriptorOutput() {
  Drain();
  if (owned_) close(fd_);
}

bool DescriptorOutput::Drain() {
  const char* next = pbase();
  const char* const end = pptr();
  // Once `error_` is set, nothing more is written, so every later drain drops its bytes and
  // returns false.
  while (next < end && error_ == 0) {
    const ssize_t n = write(fd_, next, static_cast<std::size_t>(end - next));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
    } else {
      next += n;
    }
  }
  // The put area is reset even after a failure, so bytes that were not written are discarded.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  // After a drain the buffer is empty, so there is room for `c`.
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorOutput::sync() { return Drain() ? 0 : -1; }

std::string WriteFailure(const std::ostream& stream) {
  const auto* descriptor = dynamic_cast<const DescriptorOutput*>(stream.rdbuf());
  if (descriptor != nullptr && descriptor->error() != 0) return std::strerror(descriptor->error());
  return "write error";
}

}  // namespace kv::nbcal
