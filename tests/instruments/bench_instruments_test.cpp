// Which instrument reads which sensor: one thermometer for both, or one of its own per sensor;
// the load's read-back standing in for an ammeter; the load switched off, or why it may be on.
#include "instruments/bench_instruments.h"

#include <gtest/gtest.h>

#include "fake_scpi.h"

namespace kv::instruments {
namespace {

std::vector<InstrumentChoice> Choices(std::initializer_list<const char*> assignments) {
  std::vector<InstrumentChoice> choices;
  for (const char* a : assignments) {
    auto parse = ParseInstrumentChoice(a);
    EXPECT_TRUE(parse.choice) << parse.error;
    if (parse.choice) choices.push_back(*parse.choice);
  }
  return choices;
}

// The serial of the meter that reads `role`, "" for none.
std::string SerialFor(BenchInstruments& bench, Role role) {
  Meter* meter = bench.MeterFor(role);
  return meter != nullptr ? meter->Who().serial : "";
}

TEST(BenchInstruments, EachSensorReadsItsOwnThermometerElseTheSharedOne) {
  const struct {
    const char* name;
    std::vector<InstrumentChoice> choices;
    std::vector<Role> readings;  // what `measure temperature` reads
    const char* sensor0;         // the serial reading each sensor
    const char* sensor1;
  } cases[] = {
      {"none given", {}, {Role::Temperature}, "sim-temperature", "sim-temperature"},
      {"one for both", Choices({"temperature=sim:error=1"}), {Role::Temperature}, "sim-temperature", "sim-temperature"},
      {"one per sensor", Choices({"temperature0=sim", "temperature1=sim"}), {Role::Temperature0, Role::Temperature1},
       "sim-temperature0", "sim-temperature1"},
      {"only sensor 1's own", Choices({"temperature1=sim"}), {Role::Temperature0, Role::Temperature1},
       "sim-temperature", "sim-temperature1"},
  };
  for (const auto& c : cases) {
    Bench state;
    state.internalTemperature = 25.0;
    state.externalTemperature = 30.0;
    BenchInstruments bench;
    bench.Open(c.choices, BenchAccess{[&state] { return state; }, [&state](double ma) { state.current = ma; }});
    EXPECT_EQ(bench.ReadingsFor(Role::Temperature), c.readings) << c.name;
    EXPECT_EQ(SerialFor(bench, Role::Temperature0), c.sensor0) << c.name;
    EXPECT_EQ(SerialFor(bench, Role::Temperature1), c.sensor1) << c.name;
    EXPECT_EQ(bench.ReadingsFor(Role::Voltage), std::vector{Role::Voltage}) << c.name;
  }
}

TEST(BenchInstruments, ASensorsOwnSimulatedThermometerReadsThatSensor) {
  Bench state;
  state.internalTemperature = 25.0;
  state.externalTemperature = 30.0;
  BenchInstruments bench;
  bench.Open(Choices({"temperature0=sim", "temperature1=sim:error=0.5"}),
             BenchAccess{[&state] { return state; }, [&state](double ma) { state.current = ma; }});
  EXPECT_DOUBLE_EQ(bench.MeterFor(Role::Temperature0)->Read().value, 25.0);
  EXPECT_DOUBLE_EQ(bench.MeterFor(Role::Temperature1)->Read().value, 30.5);
}

TEST(BenchInstruments, WithARealGaugeASensorWithoutAThermometerHasNone) {
  BenchInstruments bench;
  bench.Open({}, std::nullopt);
  EXPECT_EQ(bench.MeterFor(Role::Temperature0), nullptr);
  EXPECT_EQ(bench.MeterFor(Role::Temperature), nullptr);
}

// Without an ammeter on a real bench, the load reads the current back: scpi-pps makes 0 A of an
// empty reply, which a load that is on and settled never reads.
TEST(BenchInstruments, TheLoadsReadBackAsAmmeterRefusesTheZeroOfAnEmptyReply) {
  kv::test::FakeBench fake;
  kv::test::FakeSupply supply(fake);
  BenchInstruments bench;
  bench.Open(Choices({("load=" + supply.Choice()).c_str()}), std::nullopt);
  ASSERT_NE(bench.MeterFor(Role::Current), nullptr);
  bench.TheLoad()->Set(-2000.0);
  bench.LoadSettled(bench.TheLoad()->ReadBack());
  EXPECT_NEAR(bench.MeterFor(Role::Current)->Read().value, -2000.0, 0.01);
  supply.server().HangUpAt(":MEAS:CURR?", kv::test::HangUp::EmptyLine);
  try {
    const Reading reading = bench.MeterFor(Role::Current)->Read();
    ADD_FAILURE() << "read " << reading.value;
  } catch (const InstrumentError& e) {
    EXPECT_NE(std::string(e.what()).find("DP711"), std::string::npos) << e.what();
  }
  EXPECT_EQ(bench.SwitchLoadOff(), "");
  EXPECT_FALSE(supply.OutputOn());
}

// A load that hung up before it took :OUTP OFF is not reported off: the reason names it.
TEST(BenchInstruments, ALoadThatCannotBeSwitchedOffSaysWhy) {
  kv::test::FakeBench fake;
  kv::test::FakeSupply supply(fake);
  BenchInstruments bench;
  bench.Open(Choices({("load=" + supply.Choice()).c_str()}), std::nullopt);
  bench.TheLoad()->Set(-2000.0);
  supply.server().HangUpAt(":OUTP OFF", kv::test::HangUp::BeforeAnswer);
  const std::string why = bench.Close();
  EXPECT_EQ(why.rfind("load instrument scpi-pps:", 0), 0U) << why;
  EXPECT_NE(why.find("DP711"), std::string::npos) << why;
  EXPECT_TRUE(supply.OutputOn());
}

}  // namespace
}  // namespace kv::instruments
