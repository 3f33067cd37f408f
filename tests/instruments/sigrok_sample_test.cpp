// A sample is a reading only in its role's quantity, unit and mode: a thermometer in °F or kelvin,
// a DMM on AC or on the wrong quantity, or an overload is an error, never a value.
#include "instruments/sigrok_sample.h"
#include "instruments/instrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace kv::instruments {
namespace {

TEST(SigrokSample, OnlyTheRolesQuantityUnitAndModeIsAReading) {
  const auto* dc = sigrok::QuantityFlag::DC;
  const auto* ac = sigrok::QuantityFlag::AC;
  const struct {
    const char* name;
    Role role;
    Sample sample;
    const char* why;  // nullptr: a reading
  } cases[] = {
      {"thermometer in C", Role::Temperature, {25.0F, sigrok::Quantity::TEMPERATURE, sigrok::Unit::CELSIUS, {}, {}}, nullptr},
      {"sensor's thermometer in C", Role::Temperature1, {30.0F, sigrok::Quantity::TEMPERATURE, sigrok::Unit::CELSIUS, {}, {}}, nullptr},
      {"thermometer in F", Role::Temperature, {77.0F, sigrok::Quantity::TEMPERATURE, sigrok::Unit::FAHRENHEIT, {}, {}},
       "it measures TEMPERATURE in FAHRENHEIT, not degrees Celsius"},
      {"sensor's thermometer in F", Role::Temperature0, {77.0F, sigrok::Quantity::TEMPERATURE, sigrok::Unit::FAHRENHEIT, {}, {}},
       "it measures TEMPERATURE in FAHRENHEIT, not degrees Celsius"},
      {"thermometer in K", Role::Temperature1, {298.15F, sigrok::Quantity::TEMPERATURE, sigrok::Unit::KELVIN, {}, {}},
       "it measures TEMPERATURE in KELVIN, not degrees Celsius"},
      {"DC volts", Role::Voltage, {4.0F, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {dc}, {}}, nullptr},
      {"AC volts", Role::Voltage, {4.0F, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {ac}, {}},
       "it measures VOLTAGE AC in VOLT, not DC volts"},
      {"volts without DC", Role::Voltage, {4.0F, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {}, {}}, "not DC volts"},
      {"volts for a thermometer", Role::Temperature, {4.0F, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {dc}, {}},
       "not degrees Celsius"},
      {"DC amperes", Role::Current, {-2.0F, sigrok::Quantity::CURRENT, sigrok::Unit::AMPERE, {dc}, {}}, nullptr},
      {"overload", Role::Voltage, {9.9e37F, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {dc}, {}},
       "it is overloaded (out of range)"},
      {"not a number", Role::Temperature, {std::nanf(""), sigrok::Quantity::TEMPERATURE, sigrok::Unit::CELSIUS, {}, {}},
       "it is overloaded (out of range)"},
  };
  for (const auto& c : cases) {
    const auto why = Untrusted(c.role, c.sample);
    if (c.why == nullptr) {
      EXPECT_FALSE(why) << c.name << ": " << *why;
    } else {
      ASSERT_TRUE(why) << c.name;
      EXPECT_NE(why->find(c.why), std::string::npos) << c.name << ": " << *why;
    }
  }
}

TEST(SigrokSample, ReadingsComeInThePanelsUnit) {
  EXPECT_DOUBLE_EQ(PanelValue(Role::Voltage, {4.0F, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {}, {}}), 4000.0);
  EXPECT_DOUBLE_EQ(PanelValue(Role::Current, {-2.0F, sigrok::Quantity::CURRENT, sigrok::Unit::AMPERE, {}, {}}), -2000.0);
  EXPECT_DOUBLE_EQ(PanelValue(Role::Temperature1, {30.5F, sigrok::Quantity::TEMPERATURE, sigrok::Unit::CELSIUS, {}, {}}), 30.5);
}

// The value as the instrument gave it, not as its float holds it: printed in its shortest form it
// shows the driver's digits and none of the conversion's noise.
TEST(SigrokSample, ReadingsKeepTheDigitsTheDriverReports) {
  const struct {
    Role role;
    float value;
    std::optional<int> digits;
    const char* text;
  } cases[] = {
      {Role::Voltage, 3.9987F, 5, "3998.7"},           // +3.9987E+00 on a 5-digit scale
      {Role::Voltage, 3.9987F, std::nullopt, "3998.7"},
      {Role::Voltage, 4.077F, 5, "4077"},
      {Role::Voltage, 3.99876F, 3, "3999"},             // a 3-digit scale: whole millivolts
      {Role::Current, -1.99987F, 5, "-1999.87"},
      {Role::Current, -2.0F, 5, "-2000"},
      {Role::Temperature, 25.37F, 1, "25.4"},
      {Role::Temperature, 1234.5F, -1, "1230"},         // a digit before the point that is not significant
      {Role::Temperature0, 0.0F, 5, "0"},
  };
  for (const auto& c : cases) {
    Sample sample{c.value, sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, {}, c.digits};
    EXPECT_EQ(DecimalText(PanelValue(c.role, sample)), c.text) << c.value << " digits " << c.digits.value_or(99);
  }
}

}  // namespace
}  // namespace kv::instruments
