// libsigrok's scpi-dmm and scpi-pps drivers against fake instruments on the loopback interface.
#include "instruments/sigrok_instruments.h"

#include <gtest/gtest.h>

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
