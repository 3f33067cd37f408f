// nbcal's instrument steps and option as they parse: operands, defaults and the exact usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "steps.h"

namespace kv::nbcal {
namespace {

using Words = std::vector<std::string>;

// The thirteen words make six steps: a load's tolerance= and timeout= words join the step of the
// load before them rather than starting steps of their own.
TEST(InstrumentSteps, ParseTheirOperandsAndDefaults) {
  const StepList list = ParseSteps({"measure", "voltage", "load", "current=-2000", "load", "current=1500",
                                    "tolerance=2.5", "timeout=30", "load", "off", "measure", "temperature", "tick"});
  ASSERT_EQ(list.error, "");
  ASSERT_EQ(list.steps.size(), 6U);
  EXPECT_EQ(list.steps[0].kind, StepKind::Measure);
  EXPECT_EQ(list.steps[0].name, "voltage");
  EXPECT_EQ(list.steps[1].kind, StepKind::Load);
  EXPECT_EQ(list.steps[1].milliamperes, -2000.0);
  // A load given only current= takes a tolerance of 10 mA and a timeout of 5 s, as the next line
  // shows.
  EXPECT_EQ(list.steps[1].toleranceMa, 10.0);
  EXPECT_EQ(list.steps[1].timeoutSeconds, 5.0);
  // The step's written form is its words joined by single spaces, in the order they were given.
  EXPECT_EQ(list.steps[2].written, "load current=1500 tolerance=2.5 timeout=30");
  EXPECT_EQ(list.steps[2].toleranceMa, 2.5);
  EXPECT_EQ(list.steps[2].timeoutSeconds, 30.0);
  EXPECT_EQ(list.steps[3].milliamperes, 0.0);  // off
  EXPECT_EQ(list.steps[4].name, "temperature");
  EXPECT_EQ(list.steps[5].kind, StepKind::Tick);
}

// The messages are compared whole, so a change in any usage text has to be made here too.
TEST(InstrumentSteps, RefuseMalformedOperands) {
  const struct {
    Words words;
    std::string error;
  } cases[] = {
      {{"measure"}, "measure: missing voltage, temperature or current"},
      {{"measure", "temp0"}, "measure: unknown value 'temp0' (voltage, temperature, temperature0, temperature1, current)"},
      {{"load"}, "load: missing current=MA or off"},
      {{"load", "-2000"}, "load: expected current=MA (a number of mA) or off, got '-2000'"},
      {{"load", "current="}, "load: expected current=MA (a number of mA) or off, got 'current='"},
      {{"load", "current=2A"}, "load: expected current=MA (a number of mA) or off, got 'current=2A'"},
      {{"load", "current=100", "tolerance=-1"}, "load: bad 'tolerance=-1' (tolerance in mA, timeout from 0 to 86400 s)"},
      {{"load", "current=100", "timeout=90000"}, "load: bad 'timeout=90000' (tolerance in mA, timeout from 0 to 86400 s)"},
  };
  for (const auto& c : cases) {
    // Each case is parsed on its own, and its first word is printed with a failure to tell the
    // cases apart.
    EXPECT_EQ(ParseSteps(c.words).error, c.error) << c.words.front();
  }
}

TEST(InstrumentOption, GivesEachRoleItsInstrumentAndRefusesAMalformedOne) {
  // Each option's text is the role, '=', the driver and, after ':', its options. The words after
  // the last option become the step words.
  const CommandLine ok = ParseCommandLine({"--instrument", "voltage=scpi-dmm:conn=tcp-raw/127.0.0.1/5025",
                                           "--instrument", "load=sim:error=5", "measure", "voltage"});
  ASSERT_EQ(ok.error, "");
  ASSERT_EQ(ok.options.instruments.size(), 2U);
  EXPECT_EQ(ok.options.instruments[0].driver, "scpi-dmm");
  EXPECT_EQ(ok.options.instruments[1].Option("error"), "5");
  EXPECT_EQ(ok.options.stepWords, (Words{"measure", "voltage"}));
  // The role list for --instrument has every measure value plus load.
  EXPECT_EQ(ParseCommandLine({"--instrument", "ammeter=scpi-dmm"}).error,
            "--instrument: unknown role 'ammeter' (voltage, temperature, temperature0, temperature1, current, load)");
}

}  // namespace
}  // namespace kv::nbcal
