// Instrument assignments as the operator writes them.
#include "instruments/instrument_choice.h"

#include <gtest/gtest.h>

namespace kv::instruments {
namespace {

// The parse splits the assignment into role, driver and a list of options, while `text` keeps
// everything after "load=" unchanged; the two options come back through Option() by key, and the
// conn value keeps its slashes and dots as written.
TEST(InstrumentChoice, ReadsRoleDriverAndOptionsInOrder) {
  const auto parse = ParseInstrumentChoice("load=scpi-pps:conn=tcp-raw/127.0.0.1/5025:serialcomm=9600/8n1");
  ASSERT_TRUE(parse.choice) << parse.error;
  EXPECT_EQ(parse.choice->role, Role::Load);
  EXPECT_EQ(parse.choice->driver, "scpi-pps");
  ASSERT_EQ(parse.choice->options.size(), 2U);
  EXPECT_EQ(parse.choice->Option("conn"), "tcp-raw/127.0.0.1/5025");
  EXPECT_EQ(parse.choice->Option("serialcomm"), "9600/8n1");
  EXPECT_EQ(parse.choice->text, "scpi-pps:conn=tcp-raw/127.0.0.1/5025:serialcomm=9600/8n1");
  EXPECT_FALSE(parse.choice->Simulated());
}

// With "sim" as the driver, Simulated() is true, and since nothing follows the driver, the option
// list stays empty.
TEST(InstrumentChoice, SimulatedWithoutOptions) {
  const auto parse = ParseInstrumentChoice("temperature=sim");
  ASSERT_TRUE(parse.choice) << parse.error;
  EXPECT_TRUE(parse.choice->Simulated());
  EXPECT_TRUE(parse.choice->options.empty());
}

// Each case holds only a piece of the error message, so the wording around the reason can change
// without breaking the test; "a::b=c" gives an empty option between two colons, hence got ''.
TEST(InstrumentChoice, RefusesMalformedAssignmentsWithTheReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"scpi-dmm:conn=tcp-raw/127.0.0.1/5025", "expected ROLE=DRIVER"},
      {"volts=scpi-dmm", "unknown role 'volts'"},
      {"voltage=", "no driver"},
      {"voltage=:conn=x", "no driver"},
      {"voltage=scpi-dmm:conn", "expected KEY=VALUE, got 'conn'"},
      {"voltage=scpi-dmm:conn=a::b=c", "expected KEY=VALUE, got ''"},
      {"current=scpi-dmm:=5", "expected KEY=VALUE"},
  };
  // EXPECT rather than ASSERT lets every malformed case report in one run, and each failure names
  // the input text that caused it.
  for (const auto& c : cases) {
    const auto parse = ParseInstrumentChoice(c.text);
    EXPECT_FALSE(parse.choice) << c.text;
    EXPECT_NE(parse.error.find(c.reason), std::string::npos) << c.text << ": " << parse.error;
  }
}

}  // namespace
}  // namespace kv::instruments
