// Row decoding through the control's parameter table.
#include "records/model/constants.h"

#include <algorithm>
#include <cmath>

#include "gauge/gauge_context.h"
#include "formats/number_formats.h"
#include "dataflash/parameter_table.h"

namespace kv::records {

namespace {

// The table as the control builds it at start-up.
const ParameterClass& Table() {
  // The context is built once, on first use, and kept for the process; the language makes that
  // first build run only once even across threads.
  static const GaugeContext context = [] {
    GaugeContext c;
    BuildCalibrationParameterTable(c);
    return c;
  }();
  return context.calParams[kCalibrationClass];
}

enum class Type { U1, I1, U2, I2, F4, Other };

// Any code but these five becomes Other, for which Value gives NaN.
Type TypeOf(const std::string& code) {
  if (code == "U1") return Type::U1;
  if (code == "I1") return Type::I1;
  if (code == "U2") return Type::U2;
  if (code == "I2") return Type::I2;
  if (code == "F4") return Type::F4;
  return Type::Other;
}

// A parameter's type and place in the row, looked up once.
struct Field {
  Type type = Type::Other;
  std::size_t position = 0;
};

// Index i here is both the constant's index and its place in the table's parameter list, so
// ConstantNames, ConstantCodingOf and ConstantValue all agree on what index i means.
const std::array<Field, kConstantCount>& Fields() {
  static const std::array<Field, kConstantCount> fields = [] {
    std::array<Field, kConstantCount> f{};
    for (std::size_t i = 0; i < kConstantCount; ++i) {
      f[i] = {TypeOf(Table().parameters[i].typeCode), ParameterRowPosition(Table().parameters[i])};
    }
    return f;
  }();
  return fields;
}

// Two-byte values are read big-endian: for U2, the bytes 0x01 0x02 give 1*256+2 = 258.
double Value(const Field& f, const Row& row) {
  const std::uint8_t* b = row.data() + f.position;
  switch (f.type) {
    case Type::U1: return b[0];
    // The byte is taken as signed: 0xFF gives -1.
    case Type::I1: return static_cast<std::int8_t>(b[0]);
    case Type::U2: return b[0] * 256 + b[1];
    case Type::I2: return JoinWord(b[0], b[1]);
    // This rounds to four decimals to match what is shown: 1.234567 becomes round(12345.67)/1e4 =
    // 1.2346.
    case Type::F4: return std::round(DecodeF4(b[0], b[1], b[2], b[3]) * 1e4) / 1e4;
    case Type::Other: break;
  }
  return std::nan("");
}

// These arrays have static storage, so the spans AdjustedConstants returns over them never dangle.
constexpr std::size_t kCc[] = {param::kCoulombCounterOffset};
constexpr std::size_t kBoard[] = {param::kBoardOffset};
constexpr std::size_t kPack[] = {param::kCcSenseResistorGain, param::kCapacityGain};
constexpr std::size_t kVt[] = {param::kPackVoltageOffset, param::kInternalTemperatureOffset,
                               param::kExternalTemperatureOffset};

}  // namespace

const std::array<std::string, kConstantCount>& ConstantNames() {
  static const std::array<std::string, kConstantCount> names = [] {
    std::array<std::string, kConstantCount> n{};
    for (std::size_t i = 0; i < kConstantCount; ++i) n[i] = Table().parameters[i].name;
    return n;
  }();
  return names;
}

// Each call builds a context of its own rather than using Table's shared one, because decoding
// writes the row and the value texts into the context.
std::vector<NamedText> DecodeConstants(const Row& row) {
  GaugeContext context;
  BuildCalibrationParameterTable(context);
  std::copy(row.begin(), row.end(), context.rowBuffer.begin());
  DecodeCalibrationRow(context);
  std::vector<NamedText> out;
  for (std::size_t i = 0; i < kConstantCount; ++i) {
    const auto& p = context.calParams[kCalibrationClass].parameters[i];
    out.push_back({p.name, p.valueText});
  }
  return out;
}

std::string ConstantUnit(std::size_t index) {
  // at() throws std::out_of_range for an index past the table; "-" maps to "" and ".1 deg C" to
  // "0.1 °C".
  const std::string& units = Table().parameters.at(index).units;
  if (units == "-") return "";
  if (units == ".1 deg C") return "0.1 °C";
  return units;
}

// at() throws std::out_of_range for an index of kConstantCount or more.
double ConstantValue(const Row& row, std::size_t index) { return Value(Fields().at(index), row); }

ConstantCoding ConstantCodingOf(std::size_t index) {
  const auto& p = Table().parameters.at(index);
  return {p.typeCode, ParameterRowPosition(p)};
}

// A restore adjusts nothing, so it gets an empty span, as does any kind not listed.
std::span<const std::size_t> AdjustedConstants(EntryKind kind) {
  switch (kind) {
    case EntryKind::CcOffset: return kCc;
    case EntryKind::BoardOffset: return kBoard;
    case EntryKind::PackCurrent: return kPack;
    case EntryKind::VoltageTemperature: return kVt;
    case EntryKind::Restore: break;
  }
  return {};
}

}  // namespace kv::records
