// The PCA9548 on the bridge's bus: its control register and its eight channels.
#include "pca9548.h"

#include <algorithm>

namespace kv::test {

Pca9548::Pca9548(std::vector<std::unique_ptr<WireDevice>> channels, const std::vector<std::string>& traceFiles)
    : channels_(kChannels) {
  for (std::size_t c = 0; c < channels.size() && c < channels_.size(); ++c) {
    channels_[c].device = std::move(channels[c]);
    if (c < traceFiles.size() && !traceFiles[c].empty()) {
      channels_[c].trace = std::fopen(traceFiles[c].c_str(), "w");
      if (channels_[c].trace == nullptr) {
        std::perror(traceFiles[c].c_str());
      } else {
        std::setvbuf(channels_[c].trace, nullptr, _IOLBF, 0);  // whole lines for a reader at any time
      }
    }
  }
}

Pca9548::~Pca9548() {
  for (Channel& channel : channels_) {
    if (channel.trace != nullptr) std::fclose(channel.trace);
  }
}

bool Pca9548::Transfer(std::span<const WireMessage> messages) {
  // The chip acknowledges its own address and every byte; the register keeps the last byte
  // written, and the channels follow it at the STOP.
  std::uint8_t written = control_;
  std::vector<WireMessage> down;
  for (const WireMessage& message : messages) {
    if (message.addr != kAddress) {
      down.push_back(message);
      continue;
    }
    if (message.read) {
      std::fill_n(message.buf, message.len, written);
    } else if (message.len > 0) {
      written = message.buf[message.len - 1];
    }
  }
  bool acknowledged = true;
  if (!down.empty()) acknowledged = Downstream(down);
  control_ = written;
  return acknowledged;
}

bool Pca9548::Downstream(std::span<const WireMessage> messages) {
  std::vector<Channel*> enabled;
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    if ((control_ & (1U << c)) != 0 && channels_[c].device) enabled.push_back(&channels_[c]);
  }
  if (enabled.empty()) return false;  // no device on the bus below: the address goes unanswered
  if (enabled.size() == 1) {
    const bool acknowledged = enabled.front()->device->Transfer(messages);
    Trace(enabled.front()->trace, messages);
    return acknowledged;
  }
  // Several channels at once: each device reads into its own bytes, the wire carries their AND.
  std::vector<std::vector<std::uint8_t>> wired;
  for (const WireMessage& message : messages) wired.emplace_back(message.read ? message.len : 0, 0xFF);
  bool acknowledged = false;
  for (Channel* channel : enabled) {
    std::vector<std::vector<std::uint8_t>> own;
    std::vector<WireMessage> copy(messages.begin(), messages.end());
    for (WireMessage& message : copy) {
      if (!message.read) continue;
      own.emplace_back(message.len, 0xFF);
      message.buf = own.back().data();
    }
    acknowledged = channel->device->Transfer(copy) || acknowledged;
    Trace(channel->trace, copy);
    for (std::size_t m = 0, r = 0; m < copy.size(); ++m) {
      if (!copy[m].read) continue;
      for (std::size_t i = 0; i < copy[m].len; ++i) wired[m][i] &= own[r][i];
      ++r;
    }
  }
  for (std::size_t m = 0; m < messages.size(); ++m) {
    if (messages[m].read) std::copy(wired[m].begin(), wired[m].end(), messages[m].buf);
  }
  return acknowledged;
}

void Pca9548::Trace(std::FILE* trace, std::span<const WireMessage> messages) {
  if (trace == nullptr) return;
  std::string line;
  for (const WireMessage& message : messages) {
    char head[32];
    std::snprintf(head, sizeof head, "%s0x%02X %c%zu", line.empty() ? "" : " ", static_cast<unsigned>(message.addr),
                  message.read ? 'r' : 'w', message.len);
    line += head;
    if (message.read) continue;
    line += " [";
    for (std::size_t i = 0; i < message.len; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(message.buf[i]));
      line += hex;
    }
    line += "]";
  }
  std::fprintf(trace, "%s\n", line.c_str());
}

}  // namespace kv::test
