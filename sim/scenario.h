// Scenario files: one simulated bench (identity, data flash, bench values, faults, clock) read from INI text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr int kDataFlashRows = 256;
inline constexpr std::size_t kDataFlashRowBytes = 32;
using DataFlashRowBytes = std::array<std::uint8_t, kDataFlashRowBytes>;

// What is on the bench around the gauge. Units: mA, mV, degrees C.
struct Bench {
  double current = -2000.0;     // through the sense resistor
  double senseGain = 0.4883;    // gain at which the gauge reads the true current
  double cellVoltage = 4000.0;
  double voltageError = -10.0;  // what the gauge's voltage reading is off by
  double internalTemperature = 25.0;
  double internalError = -1.0;
  double externalTemperature = 25.0;
  double externalError = 1.5;
  int rsoc = 50;          // relative state of charge word, as read
  int ccOffsetRaw = -75;  // raw coulomb-counter reading with the input shorted (type-2 blocks)
  double boardRaw = -75.0;  // raw counts the board adds to every current reading
};

enum class TransferOp { ReadWord, WriteWord, ReadBlock, WriteBlock };

// OP:CMD[@N[+]] of [faults] fail.
struct FailRule {
  TransferOp op = TransferOp::ReadWord;
  std::uint8_t command = 0;
  std::uint32_t nth = 0;  // 0: every time; otherwise the N-th call of op on command (1-based)
  bool onwards = false;   // with nth: that call and every later one
};

// SIG@N of [faults] signal: the process raises SIG as transfer N begins.
struct SignalRule {
  int signal = 0;            // SIGINT, SIGTERM, SIGHUP or SIGPIPE
  std::uint64_t transfer = 0;  // 1-based, counted as SimulatedGauge::transfers() counts
};

enum class RawOutputFault { Normal, Never, StuckSequence, NeverEnds };
enum class CalibrationModeFault { Normal, Refuse };

struct Faults {
  bool absent = false;  // no transfer is acknowledged
  bool sealed = false;  // data-flash writes are acknowledged but not stored
  std::vector<FailRule> fail;
  std::map<std::uint8_t, int> blockLength;  // command -> most bytes a block read of it delivers
  RawOutputFault rawOutput = RawOutputFault::Normal;
  CalibrationModeFault calibrationMode = CalibrationModeFault::Normal;
  int pendingErrors = 0;  // CheckForError reports this many at the start; -1: forever
  std::vector<SignalRule> signalRules;  // not "signals": a macro where Qt is included
};

struct Scenario {
  // Bytes read back on 0x2F after the identification writes.
  std::vector<std::uint8_t> identityReply{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00};
  // Manufacturer-access words are taken on 0x00 and on this command.
  std::uint8_t macCommand = 0x00;
  // Rows that differ from the defaults (InitialDataFlashRow).
  std::map<int, DataFlashRowBytes> rows;
  Bench bench;
  // Fixed replies of word reads, overriding the bench model (the 16-bit pattern).
  std::map<std::uint8_t, std::uint16_t> words;
  Faults faults;
  double clockStart = 43200.0;  // seconds since local midnight at the start (virtual time)
};

// The scenario, or "<file>:<line>: <what is wrong>" (for an unreadable file:
// "cannot read scenario <file>: <reason>").
struct ScenarioLoad {
  std::optional<Scenario> scenario;
  std::string error;

  explicit operator bool() const { return scenario.has_value(); }
};

ScenarioLoad ParseScenario(std::string_view text, const std::string& fileName);
ScenarioLoad LoadScenarioFile(const std::string& path);

// Row n as the gauge holds it before anything is written: the scenario's row if it
// names one, else the default (row 0: the parameter defaults and filler; row 15:
// a pattern of distinct bytes with byte 12 = 0x20; other rows zero). n must lie in 0..255.
DataFlashRowBytes InitialDataFlashRow(const Scenario& scenario, int n);

// Sets one [bench] value from its text (key without regard to case). On a bad key
// or value returns false, leaves `bench` as it was and puts the reason in *error.
bool SetBenchValue(Bench& bench, std::string_view key, std::string_view value, std::string* error);

// The [bench] keys in file order.
const std::vector<std::string_view>& BenchKeys();

}  // namespace kv
