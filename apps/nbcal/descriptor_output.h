// An output stream buffer on a file descriptor that keeps the reason its first write failed, so a
// run whose output is lost can say why.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

namespace kv::nbcal {

class DescriptorOutput : public std::streambuf {
 public:
  // With `owned`, the descriptor is closed with the buffer.
  DescriptorOutput(int fd, bool owned) : fd_(fd), owned_(owned) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~DescriptorOutput() override;
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  // errno of the first failed write; 0 while none failed.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  bool owned_;
  int error_ = 0;
  std::array<char, 4096> buffer_{};
};

// Why writing to `stream` failed: the system's reason when it writes through a DescriptorOutput,
// else a general one.
std::string WriteFailure(const std::ostream& stream);

}  // namespace kv::nbcal
