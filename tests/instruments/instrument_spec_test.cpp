// Instrument assignments as the operator writes them.
#include "instruments/instrument_spec.h"

#include <gtest/gtest.h>

namespace kv::instruments {
namespace {

TEST(InstrumentSpec, ReadsRoleDriverAndOptionsInOrder) {
  const auto parse = ParseInstrumentSpec("load=scpi-pps:conn=tcp-raw/127.0.0.1/5025:serialcomm=9600/8n1");
  ASSERT_TRUE(parse.spec) << parse.error;
  EXPECT_EQ(parse.spec->role, Role::Load);
  EXPECT_EQ(parse.spec->driver, "scpi-pps");
  ASSERT_EQ(parse.spec->options.size(), 2U);
  EXPECT_EQ(parse.spec->Option("conn"), "tcp-raw/127.0.0.1/5025");
  EXPECT_EQ(parse.spec->Option("serialcomm"), "9600/8n1");
  EXPECT_EQ(parse.spec->text, "scpi-pps:conn=tcp-raw/127.0.0.1/5025:serialcomm=9600/8n1");
  EXPECT_FALSE(parse.spec->Simulated());
}

// Here "sim" as the driver makes Simulated() true, and with no ':' after it, no options are
// parsed.
TEST(InstrumentSpec, SimulatedWithoutOptions) {
  const auto parse = ParseInstrumentSpec("temperature=sim");
  ASSERT_TRUE(parse.spec) << parse.error;
  EXPECT_TRUE(parse.spec->Simulated());
  EXPECT_TRUE(parse.spec->options.empty());
}

// Only a substring of the error is checked, so only the reason has to stay stable; the cases cover
// a missing role, an unknown role, an empty driver, an option without '=', an empty option and an
// empty key.
TEST(InstrumentSpec, RefusesMalformedAssignmentsWithTheReason) {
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
  // Both checks are non-fatal, so one run reports every case that is wrongly accepted or gives the
  // wrong reason, each labelled with its input.
  for (const auto& c : cases) {
    const auto parse = ParseInstrumentSpec(c.text);
    EXPECT_FALSE(parse.spec) << c.text;
    EXPECT_NE(parse.error.find(c.reason), std::string::npos) << c.text << ": " << parse.error;
  }
}

}  // namespace
}  // namespace kv::instruments
