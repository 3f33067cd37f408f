// The calibration parameter table: defaults, row decoding and byte positions.
#include "dataflash/parameter_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/number_text.h"
#include "platform/run_time_error.h"

namespace kv {
namespace {

// Every parameter in these tests is read from the first class, calParams[0].
const CalibrationParameter& Param(const GaugeContext& c, std::size_t i) { return c.calParams[0].parameters[i]; }

std::vector<std::string> ValueTexts(const GaugeContext& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 8; ++i) out.push_back(Param(c, i).valueText);
  return out;
}

// The value texts the build puts in the eight entries, in table order. The first two are F4 gains
// and the rest are integers.
const std::vector<std::string> kDefaultValues = {"0.4768", "5677445.6", "-1200", "16", "0", "0", "0", "0"};

TEST(ParameterTable, BuildsTheEightDefaults) {
  GaugeContext c;
  // A name planted in entry 9 must be gone after the build, so building clears entries beyond the
  // eight it fills.
  c.calParams[0].parameters[9].name = "left over";
  BuildCalibrationParameterTable(c);
  const ParameterClass& t = c.calParams[0];
  EXPECT_EQ(t.className, "Calibration");
  EXPECT_EQ(t.subclassId, 23);
  EXPECT_EQ(t.parameterCount, 8);
  EXPECT_FLOAT_EQ(c.rowReadSettleSeconds, 0.02F);
  // name, type, offset, units, display name
  const struct { const char* name; const char* type; const char* offset; const char* units; const char* display; }
      rows[] = {
          {"CC Sense Resistor Gain", "F4", "0", "-", "CC Sense Resistor Gain"},
          {"Capacity Gain", "F4", "4", "-", "Capacity Gain"},
          {"Coulomb Counter Offset", "I2", "8", "-", "Coulomb Counter Offset"},
          {"Coulomb Counter Offset Samples", "U2", "10", "-", ""},
          {"Board Offset", "I1", "12", "-", ""},
          {"Internal Temperature Offset", "I1", "13", ".1 deg C", "IntTS"},
          {"External Temperature Offset", "I1", "14", ".1 deg C", "ExtTS"},
          {"Pack Voltage Offset", "I1", "15", "mV", "Pack Voltage Offset"},
      };
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(rows[i].name);
    const CalibrationParameter& p = Param(c, i);
    EXPECT_EQ(p.name, rows[i].name);
    EXPECT_EQ(p.typeCode, rows[i].type);
    EXPECT_EQ(p.offsetText, rows[i].offset);
    EXPECT_EQ(p.units, rows[i].units);
    EXPECT_EQ(p.displayName, rows[i].display);
    EXPECT_EQ(p.valueText, kDefaultValues[i]);
    // Every default entry is mapped, and none is flagged reserved.
    EXPECT_EQ(p.mapped, kTrue);
    EXPECT_EQ(p.reservedFlag, kFalse);
  }
  EXPECT_EQ(Param(c, 9).name, "");
  // What start-up takes as ccOffsetSamples.
  EXPECT_EQ(TextToInteger(Param(c, param::kCoulombCounterOffsetSamples).valueText), 16);
}

// Each row starts from a freshly built table, places its bytes at the parameter's row position and
// decodes them. Multi-byte integers are high byte first: 0xFB 0x50 is 0xFB50 = 64336, less 65536
// gives -1200. U2 reads 0xFF 0xFF unsigned as 65535, where I2 would be negative.
TEST(ParameterTable, DecodesEachTypeCode) {
  // parameter, bytes at its offset, value text
  const struct { std::size_t param; std::vector<std::uint8_t> bytes; const char* text; } rows[] = {
      {param::kCoulombCounterOffset, {0xFB, 0x50}, "-1200"},
      {param::kCoulombCounterOffset, {0x80, 0x00}, "-32768"},
      {param::kCoulombCounterOffset, {0x7F, 0xFF}, "32767"},
      {param::kBoardOffset, {0xFF}, "-1"},
      {param::kInternalTemperatureOffset, {0x80}, "-128"},
      {param::kExternalTemperatureOffset, {0x7F}, "127"},
      {param::kPackVoltageOffset, {0x0A}, "10"},
      {param::kCoulombCounterOffsetSamples, {0x00, 0x10}, "16"},
      {param::kCoulombCounterOffsetSamples, {0xFF, 0xFF}, "65535"},
      {param::kCoulombCounterOffsetSamples, {0x01, 0x00}, "256"},
      {param::kCcSenseResistorGain, {0x81, 0x00, 0x00, 0x00}, "1"},
      {param::kCcSenseResistorGain, {0x80, 0x40, 0x00, 0x00}, "0.75"},
      {param::kCcSenseResistorGain, {0x81, 0x80, 0x00, 0x00}, "-1"},
      {param::kCcSenseResistorGain, {0x7F, 0x74, 0x1F, 0x21}, "0.4768"},  // stored 0.476799994707
      {param::kCapacityGain, {0x97, 0x2D, 0x43, 0x0B}, "5677445.5"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    GaugeContext c;
    BuildCalibrationParameterTable(c);
    // ParameterRowPosition turns the offset text into the index in rowBuffer where the field's
    // first byte goes.
    const std::size_t pos = ParameterRowPosition(Param(c, r.param));
    std::copy(r.bytes.begin(), r.bytes.end(), c.rowBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
    DecodeCalibrationRow(c);
    EXPECT_EQ(Param(c, r.param).valueText, r.text);
  }
}

// The sixteen bytes cover offsets 0 to 15, so each of the eight fields reads its own bytes. The I1
// fields at 12 to 15 read 0x05, 0xF6, 0x0C and 0xFB as 5, -10, 12 and -5.
TEST(ParameterTable, DecodesAWholeRowFromTheRightBytes) {
  GaugeContext c;
  BuildCalibrationParameterTable(c);
  // Distinct bytes, so a parameter read from a neighbour's position shows.
  const std::uint8_t row[16] = {0x81, 0x00, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00,
                                0xFB, 0x50, 0x00, 0x10, 0x05, 0xF6, 0x0C, 0xFB};
  std::copy(std::begin(row), std::end(row), c.rowBuffer.begin());
  // Byte 32 lies past the 32-byte row and must not affect any value.
  c.rowBuffer[32] = 0xEE;
  DecodeCalibrationRow(c);
  EXPECT_EQ(ValueTexts(c), (std::vector<std::string>{"1", "0.75", "-1200", "16", "5", "-10", "12", "-5"}));

  c.rowBuffer.fill(0);
  DecodeCalibrationRow(c);
  EXPECT_EQ(ValueTexts(c), std::vector<std::string>(8, "0"));  // two F4 zeros are 2^-129

  // Rebuilding overwrites the decoded texts with the defaults again.
  BuildCalibrationParameterTable(c);
  EXPECT_EQ(ValueTexts(c), kDefaultValues);
}

// On a row of 0x7F bytes, each entry the decoder cannot read keeps its default text. A readable
// neighbour such as the I1 at offset 12 still decodes, to 127.
TEST(ParameterTable, DecoderLeavesWhatItCannotRead) {
  GaugeContext c;
  BuildCalibrationParameterTable(c);
  c.rowBuffer.fill(0x7F);
  auto& params = c.calParams[0].parameters;
  params[0].typeCode = "X9";     // unknown type
  params[1].offsetText = "30";   // F4 would run past byte 31
  params[2].mapped = kFalse;     // skipped only with the map on
  params[3].mapped = kFalse;
  c.useDataflashMap = kTrue;
  DecodeCalibrationRow(c);
  EXPECT_EQ(params[0].valueText, "0.4768");
  EXPECT_EQ(params[1].valueText, "5677445.6");
  EXPECT_EQ(params[2].valueText, "-1200");
  EXPECT_EQ(params[3].valueText, "16");
  EXPECT_EQ(params[4].valueText, "127");

  // With the map off, the unmapped I2 and U2 entries are decoded too: 0x7F 0x7F is 127 × 256 + 127
  // = 32639.
  c.useDataflashMap = kFalse;
  DecodeCalibrationRow(c);
  EXPECT_EQ(params[2].valueText, "32639");
  EXPECT_EQ(params[3].valueText, "32639");
}

// A position is accepted only when offset plus field size stays within 32 bytes, so I2 may start
// at 30 but not 31, and F4 at 28 but not 29. Surrounding spaces are ignored. A negative or
// too-large offset raises "Subscript out of range", and non-numeric text raises "Type mismatch".
TEST(ParameterTable, RowPositionKeepsTheFieldInsideTheRow) {
  // offset text, type code, position or error
  const struct { const char* offset; const char* type; int position; const char* error; } rows[] = {
      {"12", "I1", 12, nullptr},
      {"31", "I1", 31, nullptr},
      {"30", "I2", 30, nullptr},
      {"28", "F4", 28, nullptr},
      {" 8 ", "I2", 8, nullptr},
      {"31", "I2", 0, "Subscript out of range"},
      {"29", "F4", 0, "Subscript out of range"},
      {"32", "U1", 0, "Subscript out of range"},
      {"-1", "U1", 0, "Subscript out of range"},
      {"abc", "U1", 0, "Type mismatch"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.offset) + " " + r.type);
    CalibrationParameter p;
    p.offsetText = r.offset;
    p.typeCode = r.type;
    if (r.error == nullptr) {
      EXPECT_EQ(ParameterRowPosition(p), static_cast<std::size_t>(r.position));
    } else {
      // The error is a RunTimeError whose what() carries the description compared.
      try {
        ParameterRowPosition(p);
        ADD_FAILURE() << "no error";
      } catch (const RunTimeError& e) {
        EXPECT_STREQ(e.what(), r.error);
      }
    }
  }
}

}  // namespace
}  // namespace kv
