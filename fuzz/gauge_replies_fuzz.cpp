// Fuzz target: a gauge that answers every block read with arbitrary length and bytes during a calibration or a
// reading. The control must end, unlock the panel and touch no data-flash row but the one it works on.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "platform/virtual_clock.h"
#include "stress_rig.h"

namespace {

constexpr std::uint64_t kRunawayTransfers = 100000;
constexpr double kLongestOperationSeconds = 600.0;  // virtual
constexpr int kTemperatureSelectRow = 15;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "gauge replies: %s\n", what);
  std::abort();
}

// Word transfers and writes reach the simulated gauge; once armed, each block read takes its reply from
// the input: one byte of length, then that many bytes. When the input runs out the gauge answers again.
class ArbitraryBlocks : public kv::HostLink {
 public:
  ArbitraryBlocks(std::shared_ptr<kv::HostLink> inner, std::span<const std::uint8_t> input)
      : inner_(std::move(inner)), input_(input) {}

  kv::HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& address) override {
    Count();
    return inner_->ReadSMBusWord_(command, word, address);
  }
  kv::HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& address) override {
    Count();
    return inner_->WriteSMBusWord_(command, word, address);
  }
  kv::HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                               std::int16_t& address) override {
    Count();
    if (!armed_ || input_.empty()) return inner_->ReadSMBusBlock_(command, bytes, length, address);
    const std::size_t wanted = input_[0];
    input_ = input_.subspan(1);
    const std::size_t given = std::min({wanted, input_.size(), bytes.size()});
    std::copy_n(input_.begin(), given, bytes.begin());
    input_ = input_.subspan(std::min(wanted, input_.size()));
    length = static_cast<std::int16_t>(given);
    return 0;
  }
  kv::HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                               std::int16_t& address) override {
    Count();
    return inner_->WriteSMBusBlock(command, bytes, length, address);
  }
  kv::HostCode CheckForError() override { return inner_->CheckForError(); }

  void Arm() { armed_ = true; }

 private:
  void Count() {
    if (++transfers_ > kRunawayTransfers) Fail("runaway transfers");
  }
  std::shared_ptr<kv::HostLink> inner_;
  std::span<const std::uint8_t> input_;
  bool armed_ = false;
  std::uint64_t transfers_ = 0;
};

// Every run loads the definition library and unloads it at its end. Unloading a library that carries
// coverage counters pulls them from under libFuzzer, so one reference is held for the whole process.
void PinDefinitionLibrary() {
  static void* const pinned = dlopen((kv::stress::AppDir() + "/libdflayout.so").c_str(), RTLD_NOW | RTLD_NODELETE);
  (void)pinned;
}

}  // namespace

// Byte 0 chooses the operation; the rest are the block replies.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kv::stress::Operation;
  if (size < 1) return 0;
  PinDefinitionLibrary();
  constexpr Operation kOperations[] = {Operation::CcOffset, Operation::BoardOffset, Operation::PackCurrent,
                                       Operation::VoltageTemperature, Operation::Reading};
  const Operation op = kOperations[data[0] % std::size(kOperations)];

  kv::VirtualClock clock;
  kv::stress::Rig rig(op, clock, clock);
  auto link = std::make_shared<ArbitraryBlocks>(rig.sharedGauge(), std::span<const std::uint8_t>(data + 1, size - 1));
  rig.Prepare(link);
  if (!rig.messages().texts().empty()) Fail("start-up on the plain gauge was not clean");
  link->Arm();
  const double start = clock.Elapsed();
  if (!rig.Run()) Fail(("a failure escaped: " + rig.escaped()).c_str());
  if (clock.Elapsed() - start > kLongestOperationSeconds) Fail("did not end in time");
  const kv::stress::Outcome out = rig.Collect();
  if (!out.controlsEnabled) Fail("calibration controls left disabled");
  if (!out.timerEnabled) Fail("refresh timer left off");
  for (int r = 1; r < kv::kDataFlashRows; ++r) {
    if (r == kTemperatureSelectRow) continue;
    if (rig.gauge().DataFlashRow(r) != kv::InitialDataFlashRow(rig.gauge().scenario(), r)) Fail("a row was written that no step works on");
  }
  return 0;
}
