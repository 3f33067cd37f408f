// The --gauge and --address choice: every form, every refusal with its exact text, and the name a record gives it.
#include "adapter/gauge_choice.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

constexpr auto kSim = GaugeChoice::Kind::Simulated;
constexpr auto kI2c = GaugeChoice::Kind::I2c;

// Each row parses exactly as shown. A sim path is split off at the first colon only, so a path may
// hold more colons. An i2c address may be hex or decimal (11 is 0x0B), up to 0x77.
TEST(ParseGaugeChoice, TakesTheThreeFormsAndASevenBitAddressForABus) {
  // --gauge, --address (nullptr: not given), the choice
  const struct {
    const char* gauge;
    const char* address;
    // Compared whole: kind, path and optional address. An i2c choice without --address keeps
    // nullopt here rather than taking a default address.
    GaugeChoice choice;
  } rows[] = {
      {"sim", nullptr, {kSim, "", std::nullopt}},
      {"sim:bench.ini", nullptr, {kSim, "bench.ini", std::nullopt}},
      {"sim:/tmp/a:b.ini", nullptr, {kSim, "/tmp/a:b.ini", std::nullopt}},
      {"i2c:/dev/i2c-7", nullptr, {kI2c, "/dev/i2c-7", std::nullopt}},
      {"i2c:/dev/i2c-7", "0x0C", {kI2c, "/dev/i2c-7", 0x0C}},
      {"i2c:/dev/i2c-7", "11", {kI2c, "/dev/i2c-7", 0x0B}},
      {"i2c:/dev/i2c-7", "0x77", {kI2c, "/dev/i2c-7", 0x77}},
  };
  for (const auto& r : rows) {
    // Names the failing row in the test output, with - for an address not given.
    SCOPED_TRACE(std::string(r.gauge) + " " + (r.address != nullptr ? r.address : "-"));
    std::string error;
    // A null row address means the option was not given, which is nullopt and not an empty view.
    // An empty text is a separate case, refused in the next test.
    const auto address = r.address != nullptr ? std::optional<std::string_view>(r.address) : std::nullopt;
    const std::optional<GaugeChoice> choice = ParseGaugeChoice(r.gauge, address, &error);
    // ASSERT rather than EXPECT, so a failed parse never dereferences an empty optional. The error
    // text is printed with the failure.
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(*choice, r.choice);
  }
}

// The form of --gauge is checked before --address, so a bad gauge reports its form even when an
// address is given. An address with a sim gauge is refused whatever it says. 0x80 is one past the
// 7-bit top of 0x77.
TEST(ParseGaugeChoice, RefusesWithOneLineThatSaysWhy) {
  // --gauge, --address (nullptr: not given), the error
  const struct {
    const char* gauge;
    const char* address;
    const char* error;
  } rows[] = {
      {"sim:", nullptr, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'sim:'"},
      {"i2c:", nullptr, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'i2c:'"},
      {"SIM", nullptr, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'SIM'"},
      {"usb:1", nullptr, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'usb:1'"},
      {"", nullptr, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got ''"},
      {"usb:1", "0x0B", "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'usb:1'"},
      {"sim", "0x0B", "--address applies to an i2c gauge only"},
      {"sim:bench.ini", "bad", "--address applies to an i2c gauge only"},
      {"i2c:/dev/i2c-1", "0x80",
       "--address: I2C address \"0x80\" out of range: 7-bit addresses run from 0x03 to 0x77"},
      {"i2c:/dev/i2c-1", "", "--address: invalid I2C address \"\": expected a 7-bit address such as 0x0B"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.gauge) + " " + (r.address != nullptr ? r.address : "-"));
    std::string error;
    const auto address = r.address != nullptr ? std::optional<std::string_view>(r.address) : std::nullopt;
    // Each refusal must leave its exact one-line text in `error`.
    EXPECT_FALSE(ParseGaugeChoice(r.gauge, address, &error));
    EXPECT_EQ(error, r.error);
  }
  // A null error pointer is accepted: the parse still fails, with nowhere to put the text.
  EXPECT_FALSE(ParseGaugeChoice("usb", std::nullopt, nullptr));
}

// The i2c names here always carry an address, 0x0B when none was chosen, so two choices differing
// only by a defaulted address get the same stored name.
TEST(GaugeName, IsWhatARecordStores) {
  // choice, name
  const struct {
    GaugeChoice choice;
    const char* name;
  } rows[] = {
      {{kSim, "", std::nullopt}, "sim"},
      {{kSim, "/srv/bench.ini", std::nullopt}, "sim:/srv/bench.ini"},
      {{kI2c, "/dev/i2c-3", std::nullopt}, "i2c:/dev/i2c-3@0x0B"},
      {{kI2c, "/dev/i2c-3", 0x0C}, "i2c:/dev/i2c-3@0x0C"},
      {{kI2c, "/dev/i2c-3", 0x77}, "i2c:/dev/i2c-3@0x77"},
  };
  // Each row is traced by the name it expects.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(GaugeName(r.choice), r.name);
  }
}

}  // namespace
}  // namespace kv
