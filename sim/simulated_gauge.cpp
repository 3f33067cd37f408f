// The simulated gauge: command set, data flash, raw output and the bench model.
#include "sim/simulated_gauge.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <stdexcept>

#include "formats/number_formats.h"

namespace kv {

namespace {

// Commands of the gauge's command table.
constexpr std::int16_t kManufacturerAccess = 0x00;
constexpr std::int16_t kTemperature = 0x08;
constexpr std::int16_t kVoltage = 0x09;
constexpr std::int16_t kCurrent = 0x0A;
constexpr std::int16_t kRelativeStateOfCharge = 0x0D;
// A block write to 0x22, then one to 0x20, then another to 0x22 moves identificationStep_ through
// 1, 2 and 3. After that, block reads of 0x2F return the identity reply.
constexpr std::int16_t kIdentifyWriteA = 0x20;
constexpr std::int16_t kIdentifyWriteB = 0x22;
constexpr std::int16_t kRawBlock = 0x23;
constexpr std::int16_t kDataFlashBlock = 0x2F;
constexpr std::int16_t kStatus = 0xB1;

// Manufacturer-access words.
constexpr std::uint16_t kToggleCalibrationMode = 0x002D;
constexpr std::uint16_t kEndRawOutput = 0xF080;
constexpr std::uint16_t kStartRawCalibrationOutput = 0xF081;
constexpr std::uint16_t kStartRawOffsetOutput = 0xF082;
// Words from 0x0100 to 0x01FF select data-flash row word - 0x0100 for the next 0x2F transfer.
constexpr std::uint16_t kRowRequestBase = 0x0100;  // + row number, 0..255

constexpr std::uint16_t kCalibrationModeBit = 0x8000;

// Raw output blocks on 0x23: sequence, type, value low byte first, filler.
constexpr std::size_t kRawBlockBytes = 10;
// Idle blocks have sequence and type 0 and filler after them.
constexpr std::size_t kIdleBlockBytes = 8;  // out of raw output
constexpr std::uint8_t kRawCalibrationType = 1;
constexpr std::uint8_t kRawOffsetType = 2;
constexpr std::uint8_t kFiller = 0x5A;

// Row 0 (calibration row) byte positions.
constexpr std::size_t kGainByte = 0;
constexpr std::size_t kCcOffsetByte = 8;   // signed word, high byte first
constexpr std::size_t kBoardOffsetByte = 12;
constexpr std::size_t kInternalTemperatureOffsetByte = 13;
constexpr std::size_t kExternalTemperatureOffsetByte = 14;
constexpr std::size_t kVoltageOffsetByte = 15;
// The default stored offset of -1200 stands for -1200 / 16 = -75 raw counts.
constexpr double kCcOffsetScale = 16.0;  // the stored offsets are in sixteenths of a raw count

// Row 15 byte 12 bit 0 chooses the sensor that 0x08 reports: 0 internal, 1 external.
constexpr int kTemperatureSelectRow = 15;
constexpr std::size_t kTemperatureSelectByte = 12;
constexpr std::uint8_t kTemperatureSelectBit = 0x01;
// Temperature words are in tenths of a kelvin, so 25.0 °C reads as 2982.
constexpr double kZeroCelsiusDeciKelvin = 2732.0;

// NaN gives 0; other values are clamped to the int16 range and then rounded.
std::int16_t ClampSigned(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::round(std::clamp(v, -32768.0, 32767.0)));
}

// A word whose unit has no negative values (mV, 0.1 K), as the 16-bit pattern.
std::int16_t ClampUnsigned(double v) {
  if (std::isnan(v)) return 0;
  const auto u = static_cast<std::uint16_t>(std::round(std::clamp(v, 0.0, 65535.0)));
  return static_cast<std::int16_t>(u);
}

// Treats the byte as two's complement, so 0xFF gives -1.
double SignedByte(std::uint8_t b) { return static_cast<double>(static_cast<std::int8_t>(b)); }

bool IsWrite(TransferOp op) { return op == TransferOp::WriteWord || op == TransferOp::WriteBlock; }

}  // namespace

// The pending-error countdown is copied so that CheckForError can use it up without touching the
// scenario. With NeverEnds, raw output starts in calibration mode and EndRawOutput never turns it
// off.
SimulatedGauge::SimulatedGauge(Scenario scenario) : scenario_(std::move(scenario)) {
  for (int n = 0; n < kDataFlashRows; ++n) rows_[static_cast<std::size_t>(n)] = InitialDataFlashRow(scenario_, n);
  initialPendingErrors_ = scenario_.faults.pendingErrors;
  if (scenario_.faults.rawOutput == RawOutputFault::NeverEnds) raw_ = RawOutput::Calibration;
}

const std::array<std::uint8_t, 32>& SimulatedGauge::DataFlashRow(int n) const {
  if (n < 0 || n >= kDataFlashRows) throw std::out_of_range("no data-flash row " + std::to_string(n));
  return rows_[static_cast<std::size_t>(n)];
}

// The bench is read on each model word, so a change shows from the next reading on.
bool SimulatedGauge::SetBench(std::string_view key, std::string_view value, std::string* error) {
  return SetBenchValue(scenario_.bench, key, value, error);
}

SimulatedGauge::KeptState SimulatedGauge::Kept() const {
  return {calibrationMode_,  static_cast<int>(raw_), static_cast<int>(blockTarget_), selectedRow_,
          identificationStep_, sequence_};
}

bool SimulatedGauge::Restore(const KeptState& state) {
  // Every field is checked before any is set, so a refused state leaves the gauge as it was.
  const bool inRange = state.rawOutput >= 0 && state.rawOutput <= 2 && state.blockTarget >= 0 &&
                       state.blockTarget <= 2 && state.selectedRow >= 0 && state.selectedRow < kDataFlashRows &&
                       state.identificationStep >= 0 && state.identificationStep <= 3 && state.sequence >= 0 &&
                       state.sequence <= 0xFF;
  if (!inRange) return false;
  calibrationMode_ = state.calibrationMode;
  raw_ = static_cast<RawOutput>(state.rawOutput);
  blockTarget_ = static_cast<BlockTarget>(state.blockTarget);
  selectedRow_ = state.selectedRow;
  identificationStep_ = state.identificationStep;
  sequence_ = static_cast<std::uint8_t>(state.sequence);
  return true;
}

// Fires once, on the transfer with that number; a second injection for the same number replaces
// the first.
void SimulatedGauge::InjectFault(std::uint64_t transferNumber, FaultKind kind) { injected_[transferNumber] = kind; }

// Records the last error and queues it for CheckForError, dropping it when kMaxQueuedErrors are
// already queued.
HostCode SimulatedGauge::Fail(HostCode code) {
  lastError_ = code;
  if (pendingErrors_.size() < kMaxQueuedErrors) pendingErrors_.push_back(code);
  return code;
}

SimulatedGauge::Admission SimulatedGauge::Admit(TransferOp op, std::int16_t command, std::int16_t address) {
  // Both counters advance before any check, so refused transfers count too, both here and in the
  // FailRule call numbers.
  const std::uint64_t number = ++transfers_;
  const std::uint64_t call = ++callsPerCommand_[{op, command}];
  Admission admission;
  for (const SignalRule& rule : scenario_.faults.signalRules) {
    // Signals are raised before the absent and address checks, so they fire even on a gauge that
    // never acknowledges.
    if (rule.transfer == number) std::raise(rule.signal);
  }

  if (scenario_.faults.absent || address != kAddress) {
    admission.code = Fail(kNotAcknowledged);
    return admission;
  }
  // An injected fault is used up on its transfer whether or not it applies to the operation.
  if (const auto it = injected_.find(number); it != injected_.end()) {
    const FaultKind kind = it->second;
    injected_.erase(it);
    if (kind == FaultKind::HostCode) {
      admission.code = Fail(kTransferFailed);
      return admission;
    }
    // A WriteNack on a read, or a ShortBlock on anything but a block read, is consumed with no
    // effect.
    if (kind == FaultKind::WriteNack && IsWrite(op)) {
      admission.code = Fail(kNotAcknowledged);
      return admission;
    }
    admission.shortBlock = kind == FaultKind::ShortBlock && op == TransferOp::ReadBlock;
  }
  for (const FailRule& rule : scenario_.faults.fail) {
    if (rule.op != op || rule.command != command) continue;
    // The first rule that hits decides. With nth 3 and onwards, calls 3, 4 and so on fail; with
    // nth 0, every call fails.
    const bool hit = rule.nth == 0 || call == rule.nth || (rule.onwards && call > rule.nth);
    if (hit) {
      admission.code = Fail(kTransferFailed);
      return admission;
    }
  }
  return admission;
}

// Reports the start-up countdown first and then the errors queued by Fail, oldest first; 0 means
// none.
HostCode SimulatedGauge::CheckForError() {
  // -1 is never counted down, so every check fails.
  if (initialPendingErrors_ < 0) return kTransferFailed;
  if (initialPendingErrors_ > 0) {
    --initialPendingErrors_;
    return kTransferFailed;
  }
  if (pendingErrors_.empty()) return 0;
  const HostCode code = pendingErrors_.front();
  pendingErrors_.pop_front();
  return code;
}

// ---- word transfers ----

HostCode SimulatedGauge::ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) {
  const Admission admission = Admit(TransferOp::ReadWord, command, targetAddress);
  if (admission.code != 0) return admission.code;
  // A fixed word from [words] takes precedence over the model, and only commands 0..255 can have
  // one.
  if (command >= 0 && command <= 0xFF) {
    if (const auto it = scenario_.words.find(static_cast<std::uint8_t>(command)); it != scenario_.words.end()) {
      word = static_cast<std::int16_t>(it->second);
      return 0;
    }
  }
  std::int16_t value = 0;
  // A command the model does not know fails, and the failure is queued for CheckForError.
  if (!ModelWord(command, &value)) return Fail(kTransferFailed);
  word = value;
  return 0;
}

bool SimulatedGauge::ModelWord(std::int16_t command, std::int16_t* word) const {
  switch (command) {
    case kManufacturerAccess: *word = 0; return true;
    case kTemperature: *word = TemperatureWord(); return true;
    case kVoltage: *word = VoltageWord(); return true;
    case kCurrent: *word = CurrentWord(); return true;
    // rsoc may be set anywhere from -32768 to 65535; the mask keeps its 16-bit pattern.
    case kRelativeStateOfCharge: *word = static_cast<std::int16_t>(scenario_.bench.rsoc & 0xFFFF); return true;
    case kStatus: *word = static_cast<std::int16_t>(calibrationMode_ ? kCalibrationModeBit : 0U); return true;
    default: return false;
  }
}

HostCode SimulatedGauge::WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) {
  const Admission admission = Admit(TransferOp::WriteWord, command, targetAddress);
  if (admission.code != 0) return admission.code;
  // Manufacturer access is taken on 0x00 and on the configured command alike.
  if (command != kManufacturerAccess && command != static_cast<std::int16_t>(scenario_.macCommand)) {
    return Fail(kTransferFailed);
  }
  ManufacturerAccess(static_cast<std::uint16_t>(word));
  return 0;
}

void SimulatedGauge::EndRawOutput() {
  if (scenario_.faults.rawOutput != RawOutputFault::NeverEnds) raw_ = RawOutput::Off;
}

void SimulatedGauge::ManufacturerAccess(std::uint16_t word) {
  // A row request also resets the identification sequence, so a later 0x2F transfer reaches the
  // row.
  if (word >= kRowRequestBase && word < kRowRequestBase + kDataFlashRows) {
    selectedRow_ = word - kRowRequestBase;
    blockTarget_ = BlockTarget::Row;
    identificationStep_ = 0;
    return;
  }
  // Raw output starts only in calibration mode, and never under the Never fault.
  const bool rawAllowed = calibrationMode_ && scenario_.faults.rawOutput != RawOutputFault::Never;
  switch (word) {
    case kToggleCalibrationMode:
      // Under Refuse, the word is acknowledged but the mode does not change.
      if (scenario_.faults.calibrationMode == CalibrationModeFault::Refuse) return;
      calibrationMode_ = !calibrationMode_;
      // Leaving calibration mode also stops raw output, unless the fault is NeverEnds.
      if (!calibrationMode_) EndRawOutput();
      return;
    case kEndRawOutput:
      if (calibrationMode_) EndRawOutput();
      return;
    case kStartRawCalibrationOutput:
      if (rawAllowed) raw_ = RawOutput::Calibration;
      return;
    case kStartRawOffsetOutput:
      if (rawAllowed) raw_ = RawOutput::Offset;
      return;
    default:
      return;  // 0, 1 and words the gauge does not know are acknowledged and ignored
  }
}

// ---- block transfers ----

std::vector<std::uint8_t> SimulatedGauge::RawBlock() {
  if (raw_ == RawOutput::Off) {
    std::vector<std::uint8_t> idle(kIdleBlockBytes, kFiller);
    idle[0] = 0;
    idle[1] = 0;
    return idle;
  }
  std::int16_t value = 0;
  std::uint8_t type = kRawOffsetType;
  if (raw_ == RawOutput::Calibration) {
    const Bench& b = scenario_.bench;
    // With the default bench, -2000 / 0.4883 = -4095.84, and adding -75 gives -4170.84, which
    // rounds to -4171.
    value = ClampSigned(b.current / b.senseGain + b.boardRaw);
    type = kRawCalibrationType;
  } else {
    value = ClampSigned(scenario_.bench.ccOffsetRaw);
  }
  std::vector<std::uint8_t> block(kRawBlockBytes, kFiller);
  const bool stuck = scenario_.faults.rawOutput == RawOutputFault::StuckSequence;
  // The sequence byte wraps after 255; under StuckSequence it stays 0 and does not advance.
  block[0] = stuck ? 0 : sequence_++;
  block[1] = type;
  const WordBytes bytes = SplitWord(value);
  // The value is stored low byte first, unlike the words in row 0.
  block[2] = bytes.low;
  block[3] = bytes.high;
  return block;
}

HostCode SimulatedGauge::ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                         std::int16_t& targetAddress) {
  const Admission admission = Admit(TransferOp::ReadBlock, command, targetAddress);
  if (admission.code != 0) return admission.code;

  std::vector<std::uint8_t> reply;
  if (command == kRawBlock) {
    reply = RawBlock();
  } else if (command == kDataFlashBlock && blockTarget_ == BlockTarget::Identification) {
    reply = scenario_.identityReply;
  } else if (command == kDataFlashBlock && blockTarget_ == BlockTarget::Row) {
    const auto& row = rows_[static_cast<std::size_t>(selectedRow_)];
    reply.assign(row.begin(), row.end());
  } else {
    return Fail(kTransferFailed);
  }

  std::size_t count = reply.size();
  // A ShortBlock fault drops the last byte of the reply.
  if (admission.shortBlock && count > 0) --count;
  if (const auto it = scenario_.faults.blockLength.find(static_cast<std::uint8_t>(command));
      it != scenario_.faults.blockLength.end()) {
    count = std::min(count, static_cast<std::size_t>(it->second));
  }
  // Never copies more than the caller's buffer holds, after any blockLength cap has been applied.
  count = std::min(count, bytes.size());
  std::copy_n(reply.begin(), count, bytes.begin());
  length = static_cast<std::int16_t>(count);
  return 0;
}

HostCode SimulatedGauge::WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes,
                                         std::int16_t length, std::int16_t& targetAddress) {
  const Admission admission = Admit(TransferOp::WriteBlock, command, targetAddress);
  if (admission.code != 0) return admission.code;
  // A length that is negative or longer than the given bytes fails before any command is handled.
  if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) return Fail(kTransferFailed);

  switch (command) {
    case kIdentifyWriteB:
      identificationStep_ = identificationStep_ == 2 ? 3 : 1;
      if (identificationStep_ == 3) blockTarget_ = BlockTarget::Identification;
      return 0;
    case kIdentifyWriteA:
      identificationStep_ = identificationStep_ == 1 ? 2 : 0;
      return 0;
    case kDataFlashBlock: {
      // A data-flash write needs a prior row request and exactly 32 bytes.
      if (blockTarget_ != BlockTarget::Row || static_cast<std::size_t>(length) != kDataFlashRowBytes) {
        return Fail(kTransferFailed);
      }
      // When sealed, the write is acknowledged but the row keeps its old bytes.
      if (!scenario_.faults.sealed) {
        auto& row = rows_[static_cast<std::size_t>(selectedRow_)];
        std::copy_n(bytes.begin(), kDataFlashRowBytes, row.begin());
      }
      return 0;
    }
    default:
      return Fail(kTransferFailed);
  }
}

// ---- the bench model ----

std::int16_t SimulatedGauge::CurrentWord() const {
  const Bench& b = scenario_.bench;
  const auto& row = rows_[0];
  // The reading uses whatever row 0 holds now, so calibration writes show at once. With a decoded
  // gain of 0.4768, offset -1200 and board byte 0, the result is 0.4768 * (-4095.84 - 75 + 75),
  // which rounds to -1953; a gain equal to the bench senseGain reads -2000.
  const double gain = DecodeF4(row[kGainByte], row[kGainByte + 1], row[kGainByte + 2], row[kGainByte + 3]);
  const double ccOffset = JoinWord(row[kCcOffsetByte], row[kCcOffsetByte + 1]);
  const double boardOffset = SignedByte(row[kBoardOffsetByte]);
  const double counts = b.current / b.senseGain;
  return ClampSigned(gain * (counts + b.boardRaw - (ccOffset + boardOffset) / kCcOffsetScale));
}

std::int16_t SimulatedGauge::VoltageWord() const {
  const Bench& b = scenario_.bench;
  // With the default bench and a zero offset byte, 4000 - 10 = 3990 mV; an offset byte of 10
  // brings it to 4000.
  return ClampUnsigned(b.cellVoltage + b.voltageError + SignedByte(rows_[0][kVoltageOffsetByte]));
}

std::int16_t SimulatedGauge::TemperatureWord() const {
  const Bench& b = scenario_.bench;
  // Bit 0 of row 15 byte 12 chooses the sensor. The default 0x20 leaves the bit clear, so the
  // internal sensor is reported.
  const bool external =
      (rows_[kTemperatureSelectRow][kTemperatureSelectByte] & kTemperatureSelectBit) != 0;
  const double celsius = external ? b.externalTemperature + b.externalError : b.internalTemperature + b.internalError;
  const std::uint8_t offset = rows_[0][external ? kExternalTemperatureOffsetByte : kInternalTemperatureOffsetByte];
  // With the internal defaults, 25 - 1 = 24 °C gives 240, and 240 plus a zero offset plus 2732
  // gives 2972.
  return ClampUnsigned(std::round(10.0 * celsius + SignedByte(offset)) + kZeroCelsiusDeciKelvin);
}

}  // namespace kv
