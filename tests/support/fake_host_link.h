// A scripted HostLink for unit tests: replies per command, failures on demand, a record of every call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gauge/host_link.h"

namespace kv::test {

enum class Op { ReadWord, WriteWord, ReadBlock, WriteBlock, CheckForError };

struct Call {
  Op op;
  std::int16_t command = 0;
  std::int16_t word = 0;                // written word, or the word delivered by a read
  std::vector<std::uint8_t> data;       // written bytes, or the bytes delivered by a read
  std::int16_t length = 0;              // length passed in
  std::int16_t address = 0;
  HostCode rc = 0;
};

class FakeHostLink : public HostLink {
 public:
  static constexpr HostCode kFailure = 5;

  // Word reads answer the queued values in turn, then the last one forever.
  void SetWord(std::int16_t command, std::int16_t value) { words_[command] = {value}; }
  void QueueWords(std::int16_t command, std::vector<std::int16_t> values) { words_[command] = {values.begin(), values.end()}; }
  // Block reads answer the queued replies in turn, then the last one forever.
  void SetBlock(std::int16_t command, std::vector<std::uint8_t> reply) { blocks_[command] = {std::move(reply)}; }
  void QueueBlocks(std::int16_t command, std::vector<std::vector<std::uint8_t>> replies) {
    blocks_[command] = {replies.begin(), replies.end()};
  }
  // The next `times` calls of `op` on `command` fail with `code` (times < 0: always).
  void Fail(Op op, std::int16_t command, int times = 1, HostCode code = kFailure);
  // CheckForError reports this many errors before it answers 0 (negative: forever).
  void SetPendingErrors(int count) { pendingErrors_ = count; }
  // Called after every call is recorded (for example to change replies mid-run).
  void SetObserver(std::function<void(const Call&)> observer) { observer_ = std::move(observer); }

  const std::vector<Call>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  std::vector<Call> CallsOf(Op op) const;
  // The record as text lines ("W 0x00 0x0100", "R 0x0D", "RB 0x2F", "WB 0x2F 32", "E"), for order checks.
  std::vector<std::string> Transcript(bool withErrorChecks = false) const;

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override;
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override;
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override;
  HostCode CheckForError() override;

 private:
  HostCode TakeFailure(Op op, std::int16_t command);
  void Record(Call call);

  std::map<std::int16_t, std::deque<std::int16_t>> words_;
  std::map<std::int16_t, std::deque<std::vector<std::uint8_t>>> blocks_;
  struct Failure {
    Op op;
    std::int16_t command;
    int times;
    HostCode code;
  };
  std::vector<Failure> failures_;
  int pendingErrors_ = 0;
  std::vector<Call> calls_;
  std::function<void(const Call&)> observer_;
};

}  // namespace kv::test
