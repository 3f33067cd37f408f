// The --address parser and the control-address conversion.
#include "smbus/i2c_address.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Hex prefixes match in either case and bare digits read as decimal. Overflowing decimal text is
// reported as out of range, like 0x78. A trailing space, a sign, a bare "0x" and "0b" are refused
// as malformed.
TEST(ParseI2cAddress, AcceptsSevenBitAddressesOnly) {
  // text, address (nullopt: refused), error text
  struct Case {
    std::string_view text;
    std::optional<std::uint8_t> address;
    std::string error;
  };
  const Case cases[] = {
      {"0x0B", 0x0B, ""},
      {"0X0c", 0x0C, ""},
      {"0x03", 0x03, ""},
      {"0x77", 0x77, ""},
      {"11", 0x0B, ""},
      {"0x02", std::nullopt, "I2C address \"0x02\" out of range: 7-bit addresses run from 0x03 to 0x77"},
      {"0x78", std::nullopt, "I2C address \"0x78\" out of range: 7-bit addresses run from 0x03 to 0x77"},
      {"0x16", 0x16, ""},  // a plausible 7-bit address, even though it looks like the 8-bit write form
      {"99999999999", std::nullopt,
       "I2C address \"99999999999\" out of range: 7-bit addresses run from 0x03 to 0x77"},
      {"", std::nullopt, "invalid I2C address \"\": expected a 7-bit address such as 0x0B"},
      {"0x", std::nullopt, "invalid I2C address \"0x\": expected a 7-bit address such as 0x0B"},
      {"0x0B ", std::nullopt, "invalid I2C address \"0x0B \": expected a 7-bit address such as 0x0B"},
      {"-1", std::nullopt, "invalid I2C address \"-1\": expected a 7-bit address such as 0x0B"},
      {"0b", std::nullopt, "invalid I2C address \"0b\": expected a 7-bit address such as 0x0B"},
  };
  // Error is compared on success too, so a parsed address must leave it empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(ParseI2cAddress(c.text, &error), c.address);
    EXPECT_EQ(error, c.error);
  }
}

// Only 0x16 and 0x17, the two 8-bit forms of 0x0B, draw a hint. Their neighbours 0x15 and 0x18,
// and 0x0B itself, get "".
TEST(EightBitFormHint, NamesTheSevenBitFormOfTheSmartBatteryAddressOnly) {
  EXPECT_EQ(EightBitFormHint(0x17),
            "address 0x17 is taken as a 7-bit address; 0x17 is the 8-bit form of the smart-battery address 0x0B, "
            "which Linux names by its 7 bits: give 0x0B (the default) for a gauge at the usual address");
  EXPECT_NE(EightBitFormHint(0x16).find("0x16 is the 8-bit form"), std::string::npos);
  for (const int plain : {0x0B, 0x0C, 0x15, 0x18, 0x2E}) {
    EXPECT_EQ(EightBitFormHint(static_cast<std::uint8_t>(plain)), "") << plain;
  }
}

// The low read/write bit is dropped, so 0x16 and 0x17 both give 0x0B and 0xFF gives 0x7F. Values
// outside 0 to 0xFF give nullopt.
TEST(SevenBitFromControlAddress, DropsTheReadWriteBit) {
  EXPECT_EQ(SevenBitFromControlAddress(0x17), 0x0B);
  EXPECT_EQ(SevenBitFromControlAddress(0x16), 0x0B);
  EXPECT_EQ(SevenBitFromControlAddress(0xFF), 0x7F);
  EXPECT_EQ(SevenBitFromControlAddress(0x100), std::nullopt);
  EXPECT_EQ(SevenBitFromControlAddress(-1), std::nullopt);
}

}  // namespace
}  // namespace kv
