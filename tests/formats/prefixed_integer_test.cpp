// Prefixed integers: decimal or 0x hex with one optional sign, and the hex code texts.
#include "formats/prefixed_integer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "formats/number_formats.h"

namespace kv {
namespace {

// Each row feeds one text to ParsePrefixedInteger and checks both the value and the out-of-range
// flag. Only the two well-formed texts past the int64 range set the flag. 9223372036854775808, for
// example, is one more than the largest int64.
TEST(PrefixedInteger, ReadsDecimalAndHexWithOneSign) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
    bool outOfRange;
  };
  // text, value (none: refused), refused for its size alone
  const Case cases[] = {
      {"11", 11, false},
      {"0x0B", 11, false},
      {"0XfF", 255, false},
      {"-0x10", -16, false},
      {"+7", 7, false},
      {"-32768", -32768, false},
      {"0", 0, false},
      {"0x", std::nullopt, false},
      {"", std::nullopt, false},
      {"-", std::nullopt, false},
      {"--5", std::nullopt, false},
      {"+-5", std::nullopt, false},
      {"0x-5", std::nullopt, false},
      {" 5", std::nullopt, false},
      {"5 ", std::nullopt, false},
      {"1.0", std::nullopt, false},
      {"0b101", std::nullopt, false},
      {"9223372036854775807", 9223372036854775807LL, false},
      {"9223372036854775808", std::nullopt, true},
      {"0x10000000000000000", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeded with the opposite of the expected flag, so the check below passes only if the parser
    // writes the flag itself.
    bool outOfRange = !c.outOfRange;
    EXPECT_EQ(ParsePrefixedInteger(c.text, &outOfRange), c.value);
    EXPECT_EQ(outOfRange, c.outOfRange);
  }
}

TEST(PrefixedInteger, HexCodeHasAtLeastTwoDigits) {
  // HexCode pads to two digits but never cuts a longer code: 0x1FF keeps all three digits.
  EXPECT_EQ(HexCode(0), "0x00");
  EXPECT_EQ(HexCode(0x0B), "0x0B");
  EXPECT_EQ(HexCode(0xFF), "0xFF");
  EXPECT_EQ(HexCode(0x1FF), "0x1FF");
}

}  // namespace
}  // namespace kv
