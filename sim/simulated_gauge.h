// The simulated kv61730 gauge on its bench: a HostLink that answers the control's command set from a model.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gauge/host_link.h"
#include "sim/scenario.h"

namespace kv {

// How an injected fault makes the n-th transfer go wrong. The enumerator HostCode
// is scoped (FaultKind::HostCode) and names the kind, not the kv::HostCode type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class FaultKind {
  HostCode,    // the transfer fails with a code; the caller's word or buffer is untouched
  ShortBlock,  // a block read succeeds but delivers one byte fewer than its reply; others unaffected
  WriteNack,   // a write is not acknowledged and not applied; reads unaffected
};
#pragma GCC diagnostic pop

class SimulatedGauge : public HostLink {
 public:
  // The gauge's SMBus address in the form the control passes it.
  static constexpr std::int16_t kAddress = 0x17;
  // Host codes as the Linux adapter reports them: positive errno values.
  static constexpr HostCode kNotAcknowledged = ENXIO;
  static constexpr HostCode kTransferFailed = EIO;

  SimulatedGauge() : SimulatedGauge(Scenario{}) {}
  explicit SimulatedGauge(Scenario scenario);

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override;
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override;
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override;
  HostCode CheckForError() override;

  // Data-flash row n (0..255) as stored now; throws std::out_of_range for another n.
  const std::array<std::uint8_t, 32>& DataFlashRow(int n) const;
  // Changes one [bench] value while the gauge runs (same keys and value syntax as the scenario).
  bool SetBench(std::string_view key, std::string_view value, std::string* error);
  const Bench& bench() const { return scenario_.bench; }
  // Takes the gauge off the bus (absent) or seals its data flash while it runs, as the
  // scenario's [faults] keys of those names do.
  void SetAbsent(bool absent) { scenario_.faults.absent = absent; }
  void SetSealed(bool sealed) { scenario_.faults.sealed = sealed; }
  const Scenario& scenario() const { return scenario_; }
  bool InCalibrationMode() const { return calibrationMode_; }
  bool InRawOutput() const { return raw_ != RawOutput::Off; }

  // What a real gauge keeps while the host program comes and goes: its modes, the block it
  // answers on 0x2F and the raw-output sequence. A bus emulated across several processes
  // carries it from one to the next.
  struct KeptState {
    bool calibrationMode = false;
    int rawOutput = 0;           // 0 off, 1 calibration values, 2 offset values
    int blockTarget = 0;         // what 0x2F answers: 0 nothing, 1 the selected row, 2 the identification
    int selectedRow = 0;         // 0..255
    int identificationStep = 0;  // 0..3
    int sequence = 0;            // 0..255
    bool operator==(const KeptState&) const = default;
  };
  KeptState Kept() const;
  // Takes a kept state back; false (and nothing changed) when a value is out of its range.
  bool Restore(const KeptState& state);

  // Word and block transfers so far, failed ones included (CheckForError calls are not counted).
  std::uint64_t transfers() const { return transfers_; }
  // The code of the latest failed transfer; 0 while none has failed.
  HostCode lastError() const { return lastError_; }

  // Makes transfer number `transferNumber` (1-based, counted as transfers() counts) fail as `kind`.
  void InjectFault(std::uint64_t transferNumber, FaultKind kind);

 private:
  enum class RawOutput { Off, Calibration, Offset };
  enum class BlockTarget { None, Row, Identification };
  // At most this many failures wait for CheckForError; later ones are not queued.
  static constexpr std::size_t kMaxQueuedErrors = 65536;

  struct Admission {
    HostCode code = 0;        // non-zero: the transfer fails with it
    bool shortBlock = false;  // a block read delivers one byte less
  };
  Admission Admit(TransferOp op, std::int16_t command, std::int16_t address);
  HostCode Fail(HostCode code);
  void ManufacturerAccess(std::uint16_t word);
  void EndRawOutput();

  std::vector<std::uint8_t> RawBlock();
  std::int16_t TemperatureWord() const;
  std::int16_t VoltageWord() const;
  std::int16_t CurrentWord() const;
  bool ModelWord(std::int16_t command, std::int16_t* word) const;

  Scenario scenario_;
  std::array<DataFlashRowBytes, kDataFlashRows> rows_{};
  bool calibrationMode_ = false;
  RawOutput raw_ = RawOutput::Off;
  std::uint8_t sequence_ = 0;
  BlockTarget blockTarget_ = BlockTarget::None;
  int selectedRow_ = 0;
  int identificationStep_ = 0;  // writes of 0x22, 0x20, 0x22 seen in order; 3 = armed

  std::uint64_t transfers_ = 0;
  HostCode lastError_ = 0;
  std::map<std::pair<TransferOp, std::int16_t>, std::uint64_t> callsPerCommand_;
  std::map<std::uint64_t, FaultKind> injected_;
  int initialPendingErrors_ = 0;  // -1: forever
  std::deque<HostCode> pendingErrors_;
};

}  // namespace kv
