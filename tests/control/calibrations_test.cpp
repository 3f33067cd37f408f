// The four calibrations through the panel, against the simulated gauge: stored bytes, bounds, refusals.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "control/panel.h"

namespace kv::test {
namespace {

// This tail follows the procedure's name to complete the row-read refusal text expected below.
constexpr const char* kRowReadRefusalTail = " Calibration will abort.";

// Gives the indices where the rows differ, in ascending order, and an empty vector when they are
// equal. For example, rows differing only at 8 and 9 give {8, 9}.
std::vector<int> ChangedBytes(const std::array<std::uint8_t, 32>& before, const std::array<std::uint8_t, 32>& after) {
  std::vector<int> changed;
  for (int i = 0; i < 32; ++i) {
    if (before[static_cast<std::size_t>(i)] != after[static_cast<std::size_t>(i)]) changed.push_back(i);
  }
  return changed;
}

// SetUp is empty, so a test may change scenario before its first Start. Start snapshots row 0
// after start-up, so anything start-up itself wrote counts as the state before.
class Calibrations : public ControlOnBench {
 protected:
  void SetUp() override {}
  // Start asserts that start-up raised no message, which is why each loop clears messages before
  // calling it.
  void Start() {
    ShowQuietly();
    rowBefore = Row(0);
  }
  void ExpectRowUntouched() { EXPECT_EQ(Row(0), rowBefore); }
  std::array<std::uint8_t, 32> rowBefore{};
};

// --- coulomb counter offset -------------------------------------------------------------

TEST_F(Calibrations, CcOffsetStoresTheScaledRawOffsetHighByteFirst) {
  // raw offset, stored bytes 8-9; or a refusal
  const struct { int raw; int high; int low; bool accepted; } rows[] = {
      {-75, 0xFB, 0x50, true}, {-5, 0xFF, 0xB0, true}, {-450, 0xE3, 0xE0, true},
      {-4, 0, 0, false},       {-451, 0, 0, false},   {0, 0, 0, false},
  };
  // The stored word is the raw offset times 16 as a signed 16-bit value. For example, -75 gives
  // -1200 = 0xFB50 and -450 gives -7200 = 0xE3E0. Accepted raws lie from -5 to -450, and -4, -451
  // and 0 are refused. Resetting control makes Show call Build again, so each row gets a fresh
  // gauge made from the changed scenario.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.raw);
    scenario.bench.ccOffsetRaw = r.raw;
    scenario.rows[0] = InitialDataFlashRow(Scenario{}, 0);
    // Both bytes start at values that no accepted row stores, so ChangedBytes must report 8 and 9
    // every time.
    scenario.rows[0][8] = 0x12;  // distinct from every expected result
    scenario.rows[0][9] = 0x34;
    control.reset();
    messages.clear();
    Start();
    Click("btncalpg1");
    Click("btnCalCCCounter");
    if (r.accepted) {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{});
      EXPECT_EQ(ChangedBytes(rowBefore, Row(0)), (std::vector<int>{8, 9}));
      EXPECT_EQ(Row(0)[8], r.high);
      EXPECT_EQ(Row(0)[9], r.low);
      EXPECT_TRUE(Visible(ctl::kDoneCC));
    } else {
      EXPECT_EQ(messages.texts(),
                std::vector<std::string>{"Current is flowing in sense resistor.  Please ensure no current is flowing. "
                                         "Coulomb Counter Offset Calibration will abort."});
      ExpectRowUntouched();
      EXPECT_FALSE(Visible(ctl::kDoneCC));
    }
    // The button, the timer and the gauge's normal mode are restored whether the calibration was
    // taken or refused.
    EXPECT_TRUE(Enabled(ctl::kBtnCCOffset));
    EXPECT_TRUE(clock->timerEnabled());
    EXPECT_FALSE(gauge->InCalibrationMode());
  }
}

// --- board offset ---------------------------------------------------------------------

TEST_F(Calibrations, BoardOffsetStoresTheDifferenceToTheStoredOffset) {
  // raw reading (current 0), byte 12 stored; or the refusal text
  const struct { double raw; int stored; const char* refusal; } rows[] = {
      {-75, 0x00, nullptr},
      {-80, 0xB0, nullptr},
      {-70, 0x50, nullptr},
      // 300 x 16 + 1200 leaves the signed byte: refused rather than wrapped.
      {300, 0, "Board Offset Correction beyond allowed range.  Allowed range -128 to 127. No calibration data written."},
      {301, 0,
       "A large amount of current is flowing. This calibration is for board offset only. Board Offset Calibration "
       "will abort."},
      {-301, 0,
       "A large amount of current is flowing. This calibration is for board offset only. Board Offset Calibration "
       "will abort."},
      {0, 0, "Board Offset Correction beyond allowed range.  Allowed range -128 to 127. No calibration data written."},
  };
  // Byte 12 holds raw x 16 minus the stored offset of -1200. So -80 gives -1280 + 1200 = -80 =
  // 0xB0, -70 gives 0x50, and -75 gives 0. A raw of 0 gives 1200 and 300 gives 6000, both beyond a
  // signed byte, while 301 and -301 are refused earlier as a large current.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.raw);
    scenario.bench.current = 0;
    scenario.bench.boardRaw = r.raw;
    control.reset();
    messages.clear();
    Start();
    Click("btnBoardOffset");
    if (r.refusal == nullptr) {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{});
      EXPECT_EQ(Row(0)[12], r.stored);
      EXPECT_TRUE(Visible(ctl::kDoneBoard));
      // A loop rather than an equality check, because the -75 row stores 0 over 0 and changes
      // nothing at all.
      for (int i : ChangedBytes(rowBefore, Row(0))) EXPECT_EQ(i, 12);
    } else {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{r.refusal});
      ExpectRowUntouched();
      EXPECT_FALSE(Visible(ctl::kDoneBoard));
    }
    EXPECT_TRUE(Enabled(ctl::kBtnBoardOffset));
  }
}

TEST_F(Calibrations, BoardOffsetAtTheRangeEdgesIsAccepted) {
  // With the stored offset -1200 and 16 samples, -300 and 300 differ by far more than a byte;
  // move the stored offset so that the edge readings themselves pass.
  for (int raw : {-300, 300}) {
    SCOPED_TRACE(raw);
    scenario.bench.current = 0;
    scenario.bench.boardRaw = raw;
    scenario.rows[0] = InitialDataFlashRow(Scenario{}, 0);
    // The cast through int16 gives the two's-complement word. For example, -300 x 16 = -4800 =
    // 0xED40, and 300 x 16 = 0x12C0, so the difference to store is 0.
    const auto stored = static_cast<std::uint16_t>(static_cast<std::int16_t>(raw * 16));
    scenario.rows[0][8] = static_cast<std::uint8_t>(stored >> 8);
    scenario.rows[0][9] = static_cast<std::uint8_t>(stored & 0xFF);
    control.reset();
    messages.clear();
    Start();
    Click("btnBoardOffset");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    EXPECT_EQ(Row(0)[12], 0);
    EXPECT_TRUE(Visible(ctl::kDoneBoard));
  }
}

// --- pack current -----------------------------------------------------------------------

TEST_F(Calibrations, PackCurrentStoresBothGains) {
  // actual current, stored gain bytes 0-3, capacity gain bytes 4-7
  const struct { const char* actual; std::array<int, 8> bytes; } rows[] = {
      {"-2000", {0x81, 0x00, 0x00, 0x00, 0x95, 0x11, 0xA2, 0xB4}},
      {"-500", {0x7F, 0x00, 0x00, 0x00, 0x93, 0x11, 0xA2, 0xB4}},
  };
  // Both rows run against a measured word of -1000 and an old gain of 0.5. An actual of -2000
  // doubles the gain, and -500 halves it.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.actual);
    scenario.rows[0] = InitialDataFlashRow(Scenario{}, 0);
    scenario.rows[0][0] = 0x80;  // old gain 0.5
    scenario.rows[0][1] = scenario.rows[0][2] = scenario.rows[0][3] = 0x00;
    scenario.words[0x0A] = static_cast<std::uint16_t>(static_cast<std::int16_t>(-1000));
    control.reset();
    messages.clear();
    Start();
    Type("txtActualCurrent", r.actual);
    Click("btnPackCurrent");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    // Bytes 4 to 7 must change along with the gain in bytes 0 to 3, and nothing past byte 7 may
    // change.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(Row(0)[i], r.bytes[i]) << i;
    for (int i : ChangedBytes(rowBefore, Row(0))) EXPECT_LT(i, 8);
    EXPECT_TRUE(Visible(ctl::kDonePack));
    EXPECT_FALSE(gauge->InCalibrationMode());
  }
}

TEST_F(Calibrations, PackCurrentBounds) {
  const std::string outOfRange =
      "Actual current entered is out of range. Please check value entered.  Calibration will be terminated.";
  const std::string low =
      "Actual Current entered for current calibration is low. Please check value or increase current.";
  const std::string farFromStored =
      "The new Sense Resistor gain differs from the stored gain by more than a factor of 2. Please check the actual "
      "current entered and that current is flowing. Current calibration was not performed.";
  // measured word, actual text, expected message (empty: calibrated)
  const struct { std::int16_t measured; const char* actual; std::string message; } rows[] = {
      {0, "-2000", "Please source or sink current. Measured current is low."},
      {1, "2", ""},
      {-1, "-2", ""},
      {-3000, "-4000", ""},
      {-1953, "4001", outOfRange},
      {-1953, "-4001", outOfRange},
      {-1953, "0.005", low},
      // The low bound holds for either sign (0.01 would be of the opposite sign); so small an actual
      // current then meets the bound on the gain's change.
      {-1953, "-0.01", farFromStored},
      // At most twice or half the stored gain (0.4768): just inside calibrates, just outside is refused.
      {-1000, "-1990", ""},
      {-1000, "-2010", farFromStored},
      {-1000, "-505", ""},
      {-1000, "-495", farFromStored},
      {-1953, "", "Actual Current not entered for current calibration. Please enter actual current."},
      {-1953, "2k", "Invalid value entered! Error description:Type mismatch"},
  };
  // The rows probe each bound from both sides: measured 0 against plus or minus 1, an actual of
  // plus or minus 4000 against 4001, 0.005 against 0.01, and a change of twice the stored gain
  // against just beyond it.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.actual) + " / " + std::to_string(r.measured));
    // The cast keeps the 16-bit pattern of the signed measured word.
    scenario.words[0x0A] = static_cast<std::uint16_t>(r.measured);
    control.reset();
    messages.clear();
    Start();
    Type("txtActualCurrent", r.actual);
    Click("btnPackCurrent");
    if (r.message.empty()) {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{});
      EXPECT_TRUE(Visible(ctl::kDonePack));
    } else {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{r.message});
      ExpectRowUntouched();
      EXPECT_FALSE(Visible(ctl::kDonePack));
    }
    // The button is enabled again after every outcome, including each refusal.
    EXPECT_TRUE(Enabled(ctl::kBtnPackCurrent));
  }
}

// An actual current of the other sign than the measured one would store a negative gain, and the
// gauge would report every current with the wrong sign.
TEST_F(Calibrations, PackCurrentOfTheOppositeSignIsRefused) {
  const std::string refusal =
      "Actual current entered has the opposite sign to the measured current. Please check the sign of the value "
      "entered. Current calibration was not performed.";
  // bench current (the gauge measures it with the sign it has), actual text
  const struct { const char* bench; const char* actual; } rows[] = {{"-2000", "2000"}, {"2000", "-2000"}, {"-2000", "0.01"}};
  // SetBench after Start changes the running gauge's current, so no rebuild is needed. In the
  // third row, 0.01 against -2000 would also break the gain-change bound, yet the sign refusal is
  // the one shown, so the sign check comes first.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.bench) + " / " + r.actual);
    control.reset();
    messages.clear();
    Start();
    SetBench("current", r.bench);
    Type("txtActualCurrent", r.actual);
    Click("btnPackCurrent");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{refusal});
    ExpectRowUntouched();
    EXPECT_FALSE(Visible(ctl::kDonePack));
    EXPECT_FALSE(gauge->InCalibrationMode());
    // The control's own calibration-mode flag must agree with the gauge.
    EXPECT_EQ(context.inCalMode, kFalse);
    EXPECT_TRUE(Enabled(ctl::kBtnPackCurrent));
  }
}

// The out-of-range refusal leaves both the gauge and context.inCalMode in calibration mode. Then
// Err_Rd in the measured-current box makes the next click refuse with the invalid-reading text.
TEST_F(Calibrations, PackCurrentChecksLeaveTheGaugeInCalibrationMode) {
  Start();
  Type("txtActualCurrent", "4001");
  Click("btnPackCurrent");
  EXPECT_TRUE(gauge->InCalibrationMode());
  EXPECT_EQ(context.inCalMode, kTrue);
  Type("txtMeasuredCurrent", "Err_Rd");
  Type("txtActualCurrent", "-2000");
  messages.clear();
  Click("btnPackCurrent");
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Measured current reading not valid. Please check communication.  "
                                                       "Calibration will be terminated."});
  // The next exit takes the gauge out.
  control->ExitCalibrationMode();
  // The gauge only leaves calibration mode through the explicit exit call made above.
  EXPECT_FALSE(gauge->InCalibrationMode());
}

// Old gains whose value texts are in the exponent form (1E+15 and up), an erased gain among them:
// the calibration either stores the new gain or refuses one the format cannot hold, and the gauge
// leaves calibration mode either way.
TEST_F(Calibrations, OldGainsInTheExponentForm) {
  const std::string cannotBeStored =
      "The new Sense Resistor gain cannot be stored in Dataflash. Please check the actual current entered. Current "
      "calibration was not performed.";
  // old gain bytes 0-3, measured word, actual text, new gain bytes ({} = refused with cannotBeStored)
  const struct { std::array<std::uint8_t, 4> oldGain; std::int16_t measured; const char* actual; std::array<int, 4> newGain; } rows[] = {
      {{0xB3, 0x00, 0x00, 0x00}, -2000, "-1000", {0xB2, 0x00, 0x00, 0x00}},  // 2^50: "1.12589990684262E+15"
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1, "-4000", {}},                          // erased: about -1.7E+38
      {{0xFE, 0x74, 0x1F, 0x21}, 1, "4000", {}},                            // near the top of the format
  };
  // A gain of 2^50 halved by -1000 over -2000 still fits in the format. Dividing the erased gain
  // by -1, or multiplying the near-top gain by 4000, gives a value the format cannot hold.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.actual);
    scenario.rows[0] = InitialDataFlashRow(Scenario{}, 0);
    for (std::size_t i = 0; i < 4; ++i) scenario.rows[0][i] = r.oldGain[i];
    scenario.words[0x0A] = static_cast<std::uint16_t>(r.measured);
    control.reset();
    messages.clear();
    Start();
    Type("txtActualCurrent", r.actual);
    Click("btnPackCurrent");
    // Refused rows give newGain as {}, whose first byte is 0, while every accepted row's first
    // byte is not 0.
    if (r.newGain[0] != 0) {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{});
      for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Row(0)[i], r.newGain[i]) << i;
      EXPECT_TRUE(Visible(ctl::kDonePack));
    } else {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{cannotBeStored});
      ExpectRowUntouched();
      EXPECT_FALSE(Visible(ctl::kDonePack));
    }
    EXPECT_FALSE(gauge->InCalibrationMode());
    EXPECT_TRUE(Enabled(ctl::kBtnPackCurrent));
  }
}

// --- voltage and temperature -------------------------------------------------------------

class VoltageTemperature : public Calibrations {
 protected:
  // Each calibration is chosen by checking its box and typing its actual value; only the actual
  // voltage is typed whether or not its box is checked.
  void StartWith(const char* actualVoltage, bool voltage, bool internal, bool external) {
    Start();
    Type("txtVoltage(0)", actualVoltage);
    if (voltage) Check("chkVoltageCal");
    if (internal) {
      Check("chkTemp(0)");
      Type("txtActualTemp(0)", "25.0");
    }
    if (external) {
      Check("chkTemp(1)");
      Type("txtActualTemp(1)", "25.0");
    }
  }
};

// With the gauge's defaults of 3990 mV, 24.0 and 26.5 degrees, the voltage offset is stored in mV
// and the temperature offsets in tenths of a degree, all as signed bytes.
TEST_F(VoltageTemperature, StoresTheThreeOffsets) {
  StartWith("4000", true, true, true);
  Click("btnCalibrate");
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(Row(0)[15], 0x0A);  // 4000 - 3990
  EXPECT_EQ(Row(0)[13], 0x0A);  // 25.0 - 24.0
  EXPECT_EQ(Row(0)[14], 0xF1);  // 25.0 - 26.5 = -15
  EXPECT_EQ(ChangedBytes(rowBefore, Row(0)), (std::vector<int>{13, 14, 15}));
  EXPECT_TRUE(Visible(ctl::kDoneVT));
  EXPECT_TRUE(Enabled(ctl::kChkTemp0));
}

TEST_F(VoltageTemperature, TemperatureOnlyKeepsTheVoltageByteAndStillWrites) {
  StartWith("4000", false, false, true);
  // The trace is cleared so that only this click's transfers are searched.
  ClearTrace();
  Click("btnCalibrate");
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(ChangedBytes(rowBefore, Row(0)), (std::vector<int>{14}));
  bool wroteRow = false;
  // An rfind at position 0 is a prefix test. The whole 32-byte row is written even though only
  // byte 14 changed.
  for (const auto& t : Transfers()) wroteRow |= t.rfind("WriteSMBusBlock 0x2F len=32", 0) == 0;
  EXPECT_TRUE(wroteRow);
}

TEST_F(VoltageTemperature, InputChecks) {
  const std::string measuredLow =
      "Voltage Measured for Cell 1 by device is low or no communications. Please check.  Calibration will be "
      "terminated.";
  const std::string actualLow =
      "Voltage entered for cell voltage 1 appears low. Please check value entered.  Calibration will be terminated.";
  const std::string actualHigh =
      "Voltage entered for cell voltage 1 appears high. Please check value entered.  Calibration will be terminated.";
  // measured mV (gauge), actual text, actual internal temp, expected first message ("" = calibrated)
  const struct { int measured; const char* actual; const char* internal; std::string message; } rows[] = {
      {999, "4000", "25.0", measuredLow},
      {1000, "2799", "25.0", ""},
      {1000, "2798.9", "25.0", actualLow},
      {1000, "4500", "25.0", ""},
      {1000, "4500.1", "25.0", actualHigh},
      {1000, "", "25.0", "Measured Cell voltage not entered for cell 1. Please enter measured voltage."},
      {1000, "4000", "", "Actual Temperature value not entered for Internal Temp. Please enter actual temperature."},
      {1000, "4000", "85.1", "Temperature entered for Internal Temp is high. Please correct. Calibration will be terminated."},
      {1000, "4000", "-0.1", "Temperature entered for Internal Temp is low. Please correct. Calibration will be terminated."},
      // 48 - 24 = 24 passes the input check; the offset of 240 is then beyond the byte.
      {1000, "4000", "48",
       "Temperature Correction beyond allowed range for Internal Temperature Calibration.  Allowed range "
       "approximately plus or minus 12.7 deg K from default value of 0. No calibration data written."},
      {1000, "4000", "48.5", "Temperature entered for Internal Temp is more than allowed. Correction is approximately 12 deg K"},
      {1000, "4000", "4x", "Invalid value entered! Error description:Type mismatch"},
  };
  // Each row fixes one bound. A measured 999 mV is refused and 1000 is accepted. Actual voltages
  // are taken from 2799 to 4500 inclusive. The internal temperature must lie from 0 to 85. At 48
  // the input check passes, but 24 degrees is 240 tenths, which does not fit in a byte.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.actual) + " / " + r.internal + " / " + std::to_string(r.measured));
    // Word 0x09 is the cell voltage the gauge reports, in mV.
    scenario.words[0x09] = static_cast<std::uint16_t>(r.measured);
    control.reset();
    messages.clear();
    Start();
    // Texts longer than the box's five characters can only come from the host, not from typing.
    control->panel().SetText(ctl::kActualVoltage, r.actual);
    Check("chkTemp(0)");
    Type("txtActualTemp(0)", r.internal);
    Click("btnCalibrate");
    if (r.message.empty()) {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    } else {
      // Only the first message is compared, and the assert guards the index; a refusal may be
      // followed by a general failure message.
      ASSERT_FALSE(messages.texts().empty());
      EXPECT_EQ(messages.texts()[0], r.message);
      ExpectRowUntouched();
    }
    // The voltage box is enabled again after every row, including the refusals.
    EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));
    EXPECT_TRUE(Enabled(ctl::kChkVoltage));
  }
}

TEST_F(VoltageTemperature, ErrorTrapTitleIsCalibration) {
  StartWith("4000", true, false, false);
  // "40.0." is not a number, so the error trap catches it. Its single message box carries the
  // title Calibration, and the timer is running again afterwards.
  Type("txtVoltage(0)", "40.0.");
  Click("btnCalibrate");
  ASSERT_EQ(messages.messages().size(), 1U);
  EXPECT_EQ(messages.messages()[0].title, "Calibration");
  EXPECT_TRUE(clock->timerEnabled());
}

// No box is checked, so the click only warns and the button comes back.
TEST_F(VoltageTemperature, NothingSelected) {
  Start();
  Click("btnCalibrate");
  EXPECT_EQ(messages.texts(),
            std::vector<std::string>{"Voltage and Temperature calibration selected but no check boxes checked. There "
                                     "is nothing to do."});
  EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));
}

// Nothing is written when any offset is out of range. In the first row, 100 + (4500 - 4090) = 510
// is beyond 127 mV. In the second, 40.0 - 26.5 = 13.5 degrees is 135 tenths, beyond a byte, even
// though that row's voltage offset of 10 would fit.
TEST_F(VoltageTemperature, OffsetsOutOfRangeWriteNothing) {
  // old voltage offset byte, actual text, external actual text, expected messages
  const struct { int oldVoltageOffset; const char* actual; const char* external; std::vector<std::string> messages; } rows[] = {
      {100, "4500", "25.0",  // the gauge reads 4090 with the old offset: 100 + 410
       {"Voltage Correction beyond allowed range for Pack Voltage Offset.  Allowed range -128 to 127 mV. No "
        "calibration data written.",
        "Voltage/Temperture Calibration Failed! "}},
      {0, "4000", "40.0",
       {"Temperature Correction beyond allowed range for External Temperature Sensor 1.  Allowed range "
        "approximately plus or minus 12.7 deg K from default value. No calibration data written.",
        "Voltage/Temperture Calibration Failed! "}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.actual);
    scenario.rows[0] = InitialDataFlashRow(Scenario{}, 0);
    scenario.rows[0][15] = static_cast<std::uint8_t>(r.oldVoltageOffset);
    control.reset();
    messages.clear();
    Start();
    Type("txtVoltage(0)", r.actual);
    Check("chkVoltageCal");
    Check("chkTemp(1)");
    Type("txtActualTemp(1)", r.external);
    Click("btnCalibrate");
    // The specific range message is followed by the general failure message, in that order.
    EXPECT_EQ(messages.texts(), r.messages);
    ExpectRowUntouched();
    EXPECT_FALSE(Visible(ctl::kDoneVT));
    EXPECT_FALSE(gauge->InCalibrationMode());
  }
}

// --- what every button shares ------------------------------------------------------------

TEST_F(Calibrations, ContinuousUpdatesOnRefuseEveryButton) {
  Start();
  // With continuous updates on, each of the four buttons refuses with the same text and sends
  // nothing at all to the gauge.
  Check("chkUpdates");
  for (auto button : {"btnCalibrate", "btnCalCCCounter", "btnBoardOffset", "btnPackCurrent"}) {
    SCOPED_TRACE(button);
    messages.clear();
    ClearTrace();
    Click(button);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Disable Continuous display updates before continuing..."});
    EXPECT_EQ(Transfers(), std::vector<std::string>{});
  }
  ExpectRowUntouched();
}

TEST_F(Calibrations, MessagesWhenCalibrationModeCannotBeEntered) {
  const std::string refused = "Unable to request device to output cal values.";
  const struct { const char* button; std::vector<std::string> messages; } rows[] = {
      {"btnCalibrate", {refused, "Can not set to calibration mode."}},
      {"btnCalCCCounter", {refused}},
      {"btnBoardOffset", {refused, "Error entering calibration mode.  Please check communications with device."}},
      {"btnPackCurrent",
       {refused, "Error entering calibration mode executing Current Calibration.  Please check communications with part."}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.button);
    control.reset();
    messages.clear();
    Start();
    // The refusing gauge is swapped in after start-up, because a refusing gauge would fail
    // ShowQuietly's no-message check. Voltage is typed and checked so that btnCalibrate tries to
    // enter calibration mode instead of stopping at the nothing-selected message. The Coulomb
    // counter button adds no second message, unlike the other three.
    Scenario refusing = scenario;
    refusing.faults.calibrationMode = CalibrationModeFault::Refuse;
    SwapGauge(refusing);
    Type("txtVoltage(0)", "4000");
    Check("chkVoltageCal");
    Click(r.button);
    EXPECT_EQ(messages.texts(), r.messages);
    EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));
    // The timer is running again after each refusal.
    EXPECT_TRUE(clock->timerEnabled());
  }
}

TEST_F(Calibrations, FailedRowReadStopsEveryProcedureBeforeAnyWrite) {
  const struct { const char* button; const char* name; } rows[] = {
      {"btnCalibrate", "Voltage and Temperature"},
      {"btnCalCCCounter", "Coulomb Counter Offset"},
      {"btnBoardOffset", "Board Offset"},
      {"btnPackCurrent", "Pack Current"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.button);
    scenario.bench.current = 0;  // board offset accepted if it got that far
    control.reset();
    messages.clear();
    Start();
    Scenario shortRows = scenario;
    // A 31-byte answer where the row holds 32 makes the row read fail.
    shortRows.faults.blockLength[0x2F] = 31;
    SwapGauge(shortRows);
    const auto before = Row(0);
    // Voltage is typed and checked so that btnCalibrate reaches the row read.
    Type("txtVoltage(0)", "4000");
    Check("chkVoltageCal");
    ClearTrace();
    Click(r.button);
    ASSERT_FALSE(messages.texts().empty());
    EXPECT_EQ(messages.texts()[0], std::string("Unable to read calibration values from Dataflash. Please check "
                                               "communications with device. ") +
                                       r.name + kRowReadRefusalTail);
    EXPECT_EQ(Row(0), before);
    // No transfer may start with a block write to 0x2F.
    for (const auto& t : Transfers()) EXPECT_NE(t.rfind("WriteSMBusBlock 0x2F", 0), 0U) << t;
    EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));
  }
}

// A -80 raw stores -1280, which differs from the stored -1200, so a write is needed. The sealed
// gauge keeps the old row, the read-back verification fails, and that is reported before the
// sealed-device message.
TEST_F(Calibrations, SealedGaugeFailsVerification) {
  Start();
  Scenario sealed = scenario;
  sealed.faults.sealed = true;
  sealed.bench.ccOffsetRaw = -80;  // a value that differs from the stored one
  SwapGauge(sealed);
  Click("btnCalCCCounter");
  EXPECT_EQ(messages.texts(),
            (std::vector<std::string>{
                "Calibration Row written failed verification.",
                "Error writing Coulomb Counter Offset Calibration values to Dataflash. Please ensure device is not "
                "sealed."}));
  EXPECT_FALSE(Visible(ctl::kDoneCC));
}

// --- the whole job ----------------------------------------------------------------------

TEST_F(Calibrations, TheWholeJobMakesTheGaugeReadTrue) {
  // The offsets are calibrated with no current flowing, and only then is the bench set to -2000
  // for the pack current calibration.
  Start();
  SetBench("current", "0");
  Click("btncalpg1");
  Click("btnCalCCCounter");
  Click("btnBoardOffset");
  SetBench("current", "-2000");
  // This refreshes the panel's readings after the bench change, before the pack current is
  // calibrated.
  control->ReadandDisplayAllDeviceDataonDisplay();
  Type("txtActualCurrent", "-2000");
  Click("btnPackCurrent");
  Click("btncalpage2");
  Type("txtVoltage(0)", "4000");
  Check("chkVoltageCal");
  Check("chkTemp(0)");
  Type("txtActualTemp(0)", "25.0");
  Check("chkTemp(1)");
  Type("txtActualTemp(1)", "25.0");
  Click("btnCalibrate");
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  for (auto mark : {ctl::kDoneCC, ctl::kDoneBoard, ctl::kDonePack, ctl::kDoneVT}) EXPECT_TRUE(Visible(mark)) << mark;

  // After calibrating, a fresh read must show the actual values that were entered.
  control->ReadandDisplayAllDeviceDataonDisplay();
  EXPECT_EQ(Text(ctl::kMeasCurrent), "-2000");
  EXPECT_EQ(Text(ctl::kMeasVoltage), "4000");
  EXPECT_EQ(Text(ctl::kMeasTemp0), "25.00");
  EXPECT_EQ(Text(ctl::kMeasTemp1), "25.00");
  // Bytes 16 to 31 must stay as they were; no calibration touches them.
  for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(Row(0)[i], rowBefore[i]) << i;
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// The buttons are enabled from the panel reset on, while identification still waits.
TEST_F(Calibrations, AButtonPressedDuringStartUpIsRefused) {
  // Build comes first, so the clock exists when the tick handler is set. The handler clicks only
  // on the first tick. That tick arrives during Show, because the timer is switched on before it.
  Build();
  int clicks = 0;
  clock->SetTickHandler([&] {
    if (clicks++ == 0) Click("btnPackCurrent");
  });
  clock->Configure(true, 100);
  Show();
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Another operation with the device is in progress. Please "
                                                       "wait until it has finished and try again."});
  // -1953 is the measured current of the default scenario.
  EXPECT_EQ(Text(ctl::kMeasCurrent), "-1953");  // start-up went on undisturbed
  EXPECT_FALSE(Visible(ctl::kDonePack));
  EXPECT_EQ(Row(0), InitialRow(0));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// From one pack to the next: the host clears the last pack's marks and values before start-up.
TEST_F(Calibrations, ClearedResultsLeaveNoMarkOrValueOfTheLastPack) {
  Start();
  SetBench("current", "0");
  Click("btncalpg1");
  Click("btnCalCCCounter");
  Click("btnBoardOffset");
  ASSERT_TRUE(Visible(ctl::kDoneCC));
  ASSERT_TRUE(Visible(ctl::kDoneBoard));
  // The transfer count taken here proves that ClearResults sends nothing to the gauge.
  const std::uint64_t sent = gauge->transfers();

  // ClearResults returns true here because no calibration is running.
  ASSERT_TRUE(control->ClearResults());
  for (auto mark : {ctl::kDoneCC, ctl::kDoneBoard, ctl::kDonePack, ctl::kDoneVT}) EXPECT_FALSE(Visible(mark)) << mark;
  for (auto value : {ctl::kMeasVoltage, ctl::kMeasTemp0, ctl::kMeasTemp1, ctl::kMeasCurrent}) {
    EXPECT_EQ(Text(value), "") << value;
  }
  EXPECT_EQ(gauge->transfers(), sent);

  // The next start-up reads the new pack's values and shows no mark.
  ShowQuietly();
  // The same control is shown again without a rebuild, so the hidden marks come from the clear and
  // not from a new control.
  EXPECT_FALSE(Visible(ctl::kDoneCC));
  EXPECT_FALSE(Visible(ctl::kDoneBoard));
  EXPECT_EQ(Text(ctl::kMeasCurrent), "0");
}

TEST_F(Calibrations, ResultsAreNotClearedWhileACalibrationRuns) {
  Start();
  SetBench("current", "0");
  Click("btncalpg1");
  Click("btnCalCCCounter");
  ASSERT_TRUE(Visible(ctl::kDoneCC));
  // Both flags start at the opposite of what is expected. If the handler never ran while the
  // control was busy, both checks below fail.
  bool cleared = true;
  bool markDuring = false;
  // The handler runs on each tick during the board offset click, but acts only while the control
  // reports itself busy.
  clock->SetTickHandler([&] {
    if (!control->Busy()) return;
    cleared = control->ClearResults();
    markDuring = Visible(ctl::kDoneCC);
  });
  // The current is captured before the refused clear; it must not have emptied the reading.
  const std::string current = Text(ctl::kMeasCurrent);
  Click("btnBoardOffset");
  EXPECT_FALSE(cleared);
  EXPECT_TRUE(Visible(ctl::kDoneBoard));
  EXPECT_TRUE(markDuring);  // the refused clear left the earlier mark
  EXPECT_TRUE(Visible(ctl::kDoneCC));
  EXPECT_EQ(Text(ctl::kMeasCurrent), current);
}

}  // namespace
}  // namespace kv::test
