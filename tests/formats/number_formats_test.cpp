// Number formats: words, the F4 float and hex texts.
#include "formats/number_formats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv {
namespace {

// SplitWord gives the two's-complement bytes high first, for example -1200 gives 0xFB 0x50 and -80
// gives 0xFF 0xB0, and JoinWord reverses it.
TEST(NumberFormats, SplitAndJoinWordExamples) {
  // value, high, low
  const struct { std::int16_t value; std::uint8_t high, low; } rows[] = {
      {-1200, 0xFB, 0x50}, {-1, 0xFF, 0xFF}, {-32768, 0x80, 0x00}, {32767, 0x7F, 0xFF}, {0, 0, 0}, {-80, 0xFF, 0xB0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    const WordBytes b = SplitWord(r.value);
    EXPECT_EQ(b.high, r.high);
    EXPECT_EQ(b.low, r.low);
    EXPECT_EQ(JoinWord(r.high, r.low), r.value);
  }
}

TEST(NumberFormats, SplitJoinRoundTripOverEveryWord) {
  for (int v = -32768; v <= 32767; ++v) {
    const WordBytes b = SplitWord(static_cast<std::int16_t>(v));
    // ASSERT stops at the first of the 65536 words that fails to round-trip.
    ASSERT_EQ(JoinWord(b.high, b.low), v);
  }
}

// In these rows the first byte sets the power of two, 0x81 giving 1.0 and 0x80 giving 0.5. The top
// bit of the second byte is the sign, and four zero bytes decode to 2^-129 rather than zero.
TEST(NumberFormats, DecodeF4Examples) {
  // bytes, value
  const struct { std::uint8_t b[4]; double value; } rows[] = {
      {{0x81, 0x00, 0x00, 0x00}, 1.0},  {{0x80, 0x00, 0x00, 0x00}, 0.5},
      {{0x80, 0x40, 0x00, 0x00}, 0.75}, {{0x81, 0x80, 0x00, 0x00}, -1.0},
      {{0x80, 0x80, 0x00, 0x00}, -0.5}, {{0x00, 0x00, 0x00, 0x00}, std::ldexp(1.0, -129)},
      {{0x95, 0x11, 0xA2, 0xB4}, 1193046.5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(DecodeF4(r.b[0], r.b[1], r.b[2], r.b[3]), r.value);
  }
}

// 1193046.4711 encodes to the same bytes that decode to 1193046.5, so encoding rounds to the
// format's precision. Zero encodes to bytes that are not all zero.
TEST(NumberFormats, EncodeF4HexExamples) {
  const struct { double value; const char* text; } rows[] = {
      {1.0, "81000000"},  {0.5, "80000000"},  {0.75, "80400000"},        {2.0, "82000000"},
      {3.0, "82400000"},  {-1.0, "81800000"}, {1193046.4711, "9511A2B4"}, {0.0, "7027C5AC"},
      {-0.5, "80800000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(EncodeF4Hex(r.value).value_or("<none>"), r.text);
  }
}

std::optional<double> RoundTrip(double value) {
  const auto text = EncodeF4Hex(value);
  // A failed encoding, or a text that is not eight hex digits, gives nullopt, which the caller
  // asserts against.
  if (!text || text->size() != 8) return std::nullopt;
  auto byte = [&](int i) { return static_cast<std::uint8_t>(std::stoul(text->substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16)); };
  return DecodeF4(byte(0), byte(1), byte(2), byte(3));
}

TEST(NumberFormats, EncodeDecodeRoundTripKeeps24Bits) {
  for (double magnitude : {1e-30, 3.3e-7, 0.4768, 0.999, 1.0, 7.25, 12345.678, 5677445.6, 1e20, 1e37}) {
    for (double sign : {1.0, -1.0}) {
      const double v = sign * magnitude;
      SCOPED_TRACE(v);
      const auto back = RoundTrip(v);
      ASSERT_TRUE(back.has_value());
      EXPECT_LE(std::fabs(*back - v), std::fabs(v) * std::ldexp(1.0, -24));
    }
  }
}

TEST(NumberFormats, MantissaThatRoundsToTwoToThe24CarriesIntoTheExponent) {
  // 2 - 2^-26 rounds up to a full mantissa, which must carry into the exponent and give the same
  // bytes as 2.0; the negative only adds the sign bit.
  const double justBelowTwo = 2.0 - std::ldexp(1.0, -26);  // rounds up to a full mantissa
  EXPECT_EQ(EncodeF4Hex(justBelowTwo).value_or(""), "82000000");
  EXPECT_EQ(EncodeF4Hex(-justBelowTwo).value_or(""), "82800000");
}

TEST(NumberFormats, MagnitudesWithoutEncodingFail) {
  // 2^126 encodes but 2^127 does not, and 2^-140, NaN and infinity have no encoding either.
  EXPECT_FALSE(EncodeF4Hex(std::ldexp(1.0, 127)).has_value());
  EXPECT_FALSE(EncodeF4Hex(std::ldexp(1.0, -140)).has_value());
  EXPECT_FALSE(EncodeF4Hex(std::nan("")).has_value());
  EXPECT_FALSE(EncodeF4Hex(INFINITY).has_value());
  EXPECT_TRUE(EncodeF4Hex(std::ldexp(1.0, 126)).has_value());
}

TEST(NumberFormats, HexByteAndPadLeftZeros) {
  EXPECT_EQ(HexByte(5), "05");
  EXPECT_EQ(HexByte(255), "FF");
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(0x1C), "1C");
  EXPECT_EQ(PadLeftZeros("7", 2), "07");
  // PadLeftZeros pads to the width but never shortens a longer text.
  EXPECT_EQ(PadLeftZeros("123", 2), "123");
  EXPECT_EQ(PadLeftZeros("", 2), "00");
}

}  // namespace
}  // namespace kv
