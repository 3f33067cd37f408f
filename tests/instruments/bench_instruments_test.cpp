// Which instrument reads which sensor: one thermometer for both, or one of its own per sensor.
#include "instruments/bench_instruments.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv::instruments
