// libsigrok's scpi-dmm and scpi-pps drivers against fake instruments on the loopback interface.
#include "instruments/sigrok_instruments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_scpi.h"

namespace kv::instruments {
namespace {

using kv::test::FakeBench;
using kv::test::FakeDmm;
using kv::test::FakeSupply;

InstrumentChoice Choice(Role role, const std::string& text) {
  auto parse = ParseInstrumentChoice(std::string(RoleName(role)) + "=" + text);
  EXPECT_TRUE(parse.choice) << parse.error;
  return *parse.choice;
}

TEST(SigrokMeter, ReadsTheBenchInThePanelsUnitAndReportsWhoItIs) {
  FakeBench bench;
  bench.currentMa = -2000.0;
  FakeDmm volts(bench, FakeDmm::Function::DcVolts);
  FakeDmm amps(bench, FakeDmm::Function::DcAmps);
  const auto voltmeter = OpenSigrokMeter(Choice(Role::Voltage, volts.Choice()));
  const auto ammeter = OpenSigrokMeter(Choice(Role::Current, amps.Choice()));
  EXPECT_NEAR(voltmeter->Read().value, 4000.0, 0.01);
  EXPECT_NEAR(ammeter->Read().value, -2000.0, 0.01);
  const Identity& who = voltmeter->Who();
  EXPECT_EQ(who.driver, "scpi-dmm");
  EXPECT_EQ(who.vendor, "Agilent Technologies");
  EXPECT_EQ(who.model, "34405A");
  EXPECT_EQ(who.serial, "MY53010001");
  EXPECT_TRUE(volts.server().Unknown().empty());
  EXPECT_TRUE(amps.server().Unknown().empty());
}

TEST(SigrokMeter, AReadingNotToTrustIsAnErrorNamingTheInstrument) {
  FakeBench bench;
  const struct {
    const char* name;
    FakeDmm::Function function;
    Role role;
    bool overloaded;
    const char* reason;
  } cases[] = {
      {"AC volts", FakeDmm::Function::AcVolts, Role::Voltage, false, "not DC volts"},
      {"amps for voltage", FakeDmm::Function::DcAmps, Role::Voltage, false, "not DC volts"},
      {"volts for current", FakeDmm::Function::DcVolts, Role::Current, false, "not DC amperes"},
      {"overload", FakeDmm::Function::DcVolts, Role::Voltage, true, "overloaded"},
  };
  for (const auto& c : cases) {
    FakeDmm dmm(bench, c.function);
    dmm.SetOverloaded(c.overloaded);
    const auto meter = OpenSigrokMeter(Choice(c.role, dmm.Choice()));
    try {
      meter->Read();
      ADD_FAILURE() << c.name << ": read";
    } catch (const InstrumentError& e) {
      const std::string why = e.what();
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
      EXPECT_NE(why.find("34405A"), std::string::npos) << c.name << ": " << why;
      EXPECT_NE(why.find("nothing was measured"), std::string::npos) << c.name << ": " << why;
    }
  }
}

constexpr kv::test::HangUp kEveryPoint[] = {kv::test::HangUp::BeforeAnswer, kv::test::HangUp::MidNumber,
                                           kv::test::HangUp::WithoutLineEnd, kv::test::HangUp::EmptyLine};

const char* PointName(kv::test::HangUp how) {
  switch (how) {
    case kv::test::HangUp::BeforeAnswer: return "before its answer";
    case kv::test::HangUp::MidNumber: return "mid-number";
    case kv::test::HangUp::WithoutLineEnd: return "without its line end";
    case kv::test::HangUp::EmptyLine: return "an empty line";
  }
  return "?";
}

// The drivers take an empty reply as 0 and a cut one as the digits that came ("+4.0" for
// +4.07700000E+00): every role's reading fails instead, naming the instrument.
TEST(SigrokMeter, AReplyThatIsEmptyOrCutIsNoReading) {
  FakeBench bench;
  bench.cellVoltageMv = 4077.0;
  bench.currentMa = -2000.0;
  bench.temperatureC[0] = 5.0;
  const struct {
    Role role;
    FakeDmm::Function function;
  } meters[] = {{Role::Voltage, FakeDmm::Function::DcVolts},
                {Role::Temperature, FakeDmm::Function::Temperature},
                {Role::Temperature0, FakeDmm::Function::Temperature},
                {Role::Temperature1, FakeDmm::Function::Temperature},
                {Role::Current, FakeDmm::Function::DcAmps}};
  for (const auto& m : meters) {
    for (const kv::test::HangUp how : kEveryPoint) {
      const std::string name = std::string(RoleName(m.role)) + ", " + PointName(how);
      FakeDmm dmm(bench, m.function);
      const auto meter = OpenSigrokMeter(Choice(m.role, dmm.Choice()));
      dmm.server().HangUpAt("READ?", how);
      try {
        const Reading reading = meter->Read();
        ADD_FAILURE() << name << ": read " << reading.value;
      } catch (const InstrumentError& e) {
        const std::string why = e.what();
        EXPECT_EQ(why.rfind(std::string(RoleName(m.role)) + " instrument scpi-dmm:", 0), 0U) << name << ": " << why;
        EXPECT_NE(why.find("34405A"), std::string::npos) << name << ": " << why;
        EXPECT_NE(why.find("nothing was measured"), std::string::npos) << name << ": " << why;
      }
    }
  }
}

// The load's read-back and the state it reports after a setting: a reply cut or empty fails the
// request, and a load that hung up before it took `:OUTP OFF` is not reported off.
TEST(SigrokLoad, AReplyThatIsEmptyOrCutOrASettingNeverTakenIsAnError) {
  FakeBench bench;
  struct Case {
    std::string command;
    kv::test::HangUp how;
    bool switchingOff;  // the fault comes with the switch-off, else with switching on
  };
  std::vector<Case> cases;
  for (const kv::test::HangUp how : kEveryPoint) {
    // scpi-pps reads an empty line to :MEAS:CURR? as 0 A and logs no reply: settling asks again
    // (see the load's nbcal table). An OFF that came whole without its line end is the load off.
    if (how != kv::test::HangUp::EmptyLine) cases.push_back({":MEAS:CURR?", how, false});
    cases.push_back({":OUTP?", how, false});
    if (how == kv::test::HangUp::BeforeAnswer || how == kv::test::HangUp::EmptyLine) cases.push_back({":OUTP?", how, true});
  }
  cases.push_back({":SOUR:CURR ", kv::test::HangUp::BeforeAnswer, false});
  cases.push_back({":OUTP ON", kv::test::HangUp::BeforeAnswer, false});
  cases.push_back({":OUTP OFF", kv::test::HangUp::BeforeAnswer, true});
  for (const Case& c : cases) {
    const std::string name = c.command + (c.switchingOff ? " switching off, " : ", ") + PointName(c.how);
    FakeSupply supply(bench);
    const auto load = OpenSigrokLoad(Choice(Role::Load, supply.Choice()));
    if (c.switchingOff) load->Set(-2000.0);
    supply.server().HangUpAt(c.command, c.how);
    try {
      if (c.switchingOff) {
        load->Set(0.0);
      } else {
        load->Set(-2000.0);
        load->ReadBack();
      }
      ADD_FAILURE() << name << ": no error";
    } catch (const InstrumentError& e) {
      const std::string why = e.what();
      EXPECT_EQ(why.rfind("load instrument scpi-pps:", 0), 0U) << name << ": " << why;
      EXPECT_NE(why.find("DP711"), std::string::npos) << name << ": " << why;
    }
  }
}

// Last of the meter's cases: the driver goes on waiting for the silent fake in the background.
TEST(SigrokMeter, ASilentInstrumentIsNotOpened) {
  FakeBench bench;
  FakeDmm dmm(bench, FakeDmm::Function::DcVolts);
  dmm.server().SetSilent(true);
  try {
    OpenSigrokMeter(Choice(Role::Voltage, dmm.Choice()));
    FAIL() << "a silent DMM was opened";
  } catch (const InstrumentError& e) {
    EXPECT_NE(std::string(e.what()).find("no answer within 5 s"), std::string::npos) << e.what();
  }
}

TEST(SigrokMeter, AnUnknownDriverOrOptionIsAnError) {
  EXPECT_THROW(OpenSigrokMeter(Choice(Role::Voltage, "no-such-driver:conn=x")), InstrumentError);
  EXPECT_THROW(OpenSigrokMeter(Choice(Role::Voltage, "scpi-dmm:no_such_option=1")), InstrumentError);
}

TEST(SigrokLoad, SetsTheCurrentSwitchesOnAndReadsItBackWithThePacksSign) {
  FakeBench bench;
  FakeSupply supply(bench);
  const auto load = OpenSigrokLoad(Choice(Role::Load, supply.Choice()));
  EXPECT_EQ(load->Who().model, "DP711");
  load->Set(-2000.0);
  // Settings have no answer: the read-back's question comes after them.
  EXPECT_NEAR(load->ReadBack(), -2000.0, 0.01);
  EXPECT_TRUE(supply.OutputOn());
  {
    std::lock_guard lock(bench.mutex);
    EXPECT_NEAR(bench.currentMa, -2000.0, 0.01);
  }
  load->Set(0.0);
  EXPECT_NEAR(load->ReadBack(), 0.0, 0.01);
  EXPECT_FALSE(supply.OutputOn());
  EXPECT_TRUE(supply.server().Unknown().empty()) << supply.server().Unknown().front();
}

}  // namespace
}  // namespace kv::instruments
