// The gauge data path against the simulated gauge: raw output, the calibration row, row 15 and the readout.
#include <gtest/gtest.h>

#include <memory>

#include "dataflash/calibration_row.h"
#include "formats/number_formats.h"
#include "dataflash/parameter_table.h"
#include "gauge/cal_mode.h"
#include "gauge/raw_readout.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "sim/simulated_gauge.h"

namespace kv {
namespace {

struct DataPathSim : ::testing::Test {
  // The fixture starts on the default simulated gauge. Use swaps in a fresh gauge built from
  // another scenario and points the host link at it, so earlier gauge state is dropped.
  DataPathSim() : sim(std::make_shared<SimulatedGauge>()) {
    context.hostLink = sim;
    context.targetAddress = kGaugeAddress;
    // config.ini defaults
    context.macCommand = 0;
    context.calModeCommand = 45;
    context.exitCalCommand = -3968;
    context.outputCalValuesCommand = -3967;
    context.outputCalValuesforOffsetCommand = -3966;
    context.rawCalDataBlockSize = 10;
    // The parameter table must exist before a test decodes a row or asks for a parameter's row
    // position.
    BuildCalibrationParameterTable(context);
  }
  void Use(Scenario scenario) {
    sim = std::make_shared<SimulatedGauge>(std::move(scenario));
    context.hostLink = sim;
  }

  std::shared_ptr<SimulatedGauge> sim;
  GaugeContext context;
  VirtualClock clock{1.0};
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
};

TEST_F(DataPathSim, ReadingInCalibrationModeOnTheDefaultBench) {
  const Scenario defaults;
  // The readings are checked in calibration mode, which QueryCalibrationStatus finds on the
  // default gauge.
  QueryCalibrationStatus(gauge);
  ASSERT_EQ(context.inCalMode, kTrue);
  // Each reading flips byte 12 of row 15, so the first read leaves 0x21 and the second 0x20. The
  // rest of that row matches the initial image, and the readings and the exit from raw output are
  // the same both times.
  for (const std::uint8_t select : {std::uint8_t{0x21}, std::uint8_t{0x20}}) {
    SCOPED_TRACE(static_cast<int>(select));
    EXPECT_EQ(ReadRawVoltageTemperature(gauge), 0);
    EXPECT_EQ(context.measuredCellVoltage, 3990);
    EXPECT_EQ(context.measuredInternalTemperature, "24.00");
    EXPECT_EQ(context.measuredExternalTemperature, "26.50");
    DataFlashRowBytes expected = InitialDataFlashRow(defaults, 15);
    expected[12] = select;
    EXPECT_EQ(sim->DataFlashRow(15), expected);
    EXPECT_FALSE(sim->InRawOutput());
  }
  EXPECT_EQ(sim->DataFlashRow(0), InitialDataFlashRow(defaults, 0));
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(DataPathSim, CalibrationRowRoundTrip) {
  const Scenario defaults;
  ASSERT_EQ(ReadCalibrationRow(gauge), 0);
  DecodeCalibrationRow(context);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 8; ++i) texts.push_back(context.calParams[0].parameters[i].valueText);
  // The stored capacity gain is the nearest F4 value to 5677445.6.
  EXPECT_EQ(texts, (std::vector<std::string>{"0.4768", "5677445.5", "-1200", "16", "0", "0", "0", "0"}));

  // The board offset sits at byte 12, and 0xB0 is -80 as I1. After the write only that byte of row
  // 0 differs, and row 15 is untouched.
  context.rowBuffer[ParameterRowPosition(context.calParams[0].parameters[param::kBoardOffset])] = 0xB0;
  ASSERT_EQ(WriteCalibrationRow(gauge), 0);
  DataFlashRowBytes expected = InitialDataFlashRow(defaults, 0);
  expected[12] = 0xB0;
  EXPECT_EQ(sim->DataFlashRow(0), expected);
  EXPECT_EQ(sim->DataFlashRow(15), InitialDataFlashRow(defaults, 15));
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(DataPathSim, SealedGaugeFailsVerification) {
  Scenario sealed;
  sealed.faults.sealed = true;
  Use(sealed);
  ASSERT_EQ(ReadCalibrationRow(gauge), 0);
  // Byte 13 is the internal temperature offset. The sealed gauge keeps its old row, so the commit
  // fails verification and row 0 stays as built.
  context.rowBuffer[13] = 0x0A;
  EXPECT_EQ(CommitCalibrationRow(gauge), 1);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Calibration Row written failed verification."});
  EXPECT_EQ(sim->DataFlashRow(0), InitialDataFlashRow(sealed, 0));
}

TEST_F(DataPathSim, RawOutputBlocks) {
  QueryCalibrationStatus(gauge);
  const double start = clock.Elapsed();
  ASSERT_EQ(EnterRawCalibrationOutput(gauge), 0);
  // rawCalData[1] reads 1 after entering raw output and 2 after the offset read.
  EXPECT_EQ(context.rawCalData[1], 1);
  // On the default gauge, entry takes 5.64 s of virtual time.
  EXPECT_NEAR(clock.Elapsed() - start, 5.64, 0.01);
  ASSERT_EQ(ReadRawOffsetData(gauge), 0);
  EXPECT_EQ(context.rawCalData[1], 2);
  EXPECT_EQ(JoinWord(context.rawCalData[3], context.rawCalData[2]), -75);  // low byte first
  EXPECT_EQ(LeaveRawCalibrationOutput(gauge), 0);
  EXPECT_FALSE(sim->InRawOutput());
}

TEST_F(DataPathSim, RawOutputFaults) {
  // fault, entry result, seconds for the entry, leave result
  const struct { RawOutputFault fault; int enter; double seconds; int leave; } rows[] = {
      {RawOutputFault::StuckSequence, 1, 14.92, 0},
      {RawOutputFault::Never, 1, 14.92, 0},
      {RawOutputFault::NeverEnds, 0, 5.64, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.fault));
    Scenario s;
    s.faults.rawOutput = r.fault;
    // Each row gets a new gauge and queries calibration mode again before entering.
    Use(s);
    QueryCalibrationStatus(gauge);
    ASSERT_EQ(context.inCalMode, kTrue);
    const double start = clock.Elapsed();
    EXPECT_EQ(EnterRawCalibrationOutput(gauge), r.enter);
    EXPECT_NEAR(clock.Elapsed() - start, r.seconds, 0.01);
    EXPECT_EQ(LeaveRawCalibrationOutput(gauge), r.leave);
  }
}

}  // namespace
}  // namespace kv
