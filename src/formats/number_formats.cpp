// The gauge's number formats.
#include "formats/number_formats.h"

#include <cmath>
#include <cstdio>

namespace kv {

// Example: -2 is 0xFFFE as 16 bits, which gives high 0xFF and low 0xFE.
WordBytes SplitWord(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits & 0xFFU)};
}

// Example: 0xFB and 0x50 join to 0xFB50, which reads as signed -1200.
std::int16_t JoinWord(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<unsigned>(high) << 8) | low));
}

double DecodeF4(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  const bool negative = (b1 & 0x80U) != 0;
  // Bit 7 of B1 is the sign, so it is replaced by the implied top bit and the mantissa lies in
  // [2^23, 2^24). Bytes 81 00 00 00 give 2^23 x 2^(1-24) = 1.0.
  const std::uint32_t bits = ((b1 | 0x80U) << 16) | (static_cast<std::uint32_t>(b2) << 8) | b3;
  const double mantissa = static_cast<double>(bits);
  const double value = std::ldexp(mantissa, b0 - 128 - 24);
  return negative ? -value : value;
}

std::optional<std::string> EncodeF4Hex(double value) {
  constexpr double kZeroStandIn = 0.00001;
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0.0) value = kZeroStandIn;
  const bool negative = value < 0.0;
  double x = std::fabs(value);

  int e = 0;
  std::frexp(x, &e);  // x = f * 2^e with f in [0.5, 1): 2^(e-1) <= x < 2^e
  // Scales x to a 24-bit mantissa. For 1.0, frexp gives e = 1 and n = 2^23, the exponent byte is
  // 129, and with bit 7 cleared the text is 81000000, which DecodeF4 reads back as 1.0.
  double n = std::nearbyint(std::ldexp(x, 24 - e));  // ties to even in the default rounding mode
  if (n >= 16777216.0) {  // rounded up to 2^24: carry into the exponent
    n /= 2.0;
    ++e;
  }
  const int exponentByte = e + 128;
  if (exponentByte < 0 || exponentByte > 255) return std::nullopt;

  const auto mantissa = static_cast<std::uint32_t>(n);
  auto b1 = static_cast<unsigned>((mantissa >> 16) & 0xFFU);
  const auto b2 = static_cast<unsigned>((mantissa >> 8) & 0xFFU);
  const auto b3 = static_cast<unsigned>(mantissa & 0xFFU);
  // For a negative value, bit 7 stays set from the mantissa's top bit, which is the sign bit
  // DecodeF4 expects.
  if (!negative) b1 &= 0x7FU;

  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", static_cast<unsigned>(exponentByte), b1, b2, b3);
  return std::string(text);
}

std::string Hex(std::int16_t value) {
  char text[8];
  // The cast through uint16 turns a negative value into its 16-bit pattern: -1 gives FFFF.
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<std::uint16_t>(value)));
  return text;
}

std::string HexByte(std::int16_t value) { return PadLeftZeros(Hex(value), 2); }

std::string HexCode(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string PadLeftZeros(std::string text, std::int16_t width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

}  // namespace kv
