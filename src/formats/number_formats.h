// The gauge's number formats: high-byte-first words, the 4-byte "F4" float, hex texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

struct WordBytes {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
};

// The two bytes of a 16-bit two's complement value, high first.
WordBytes SplitWord(std::int16_t value);

// The signed value of two bytes read high first.
std::int16_t JoinWord(std::uint8_t high, std::uint8_t low);

// F4: B0 = exponent biased by 128; B1 bit 7 = sign; B1 bits 6-0, B2, B3 =
// the low 23 bits of a mantissa whose top bit is implied.
// Value = 2^(B0-128) * M * 2^-24. Four zero bytes decode to 2^-129.
double DecodeF4(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);

// Eight upper-case hex digits, B0 first. Zero is written as 0.00001. A mantissa
// that rounds up to 2^24 carries into the exponent. Returns nothing for a
// magnitude with no encoding (exponent byte outside 0..255, or not finite).
std::optional<std::string> EncodeF4Hex(double value);

// Upper-case hex without leading zeros: 0 gives "0", 10 gives "A".
std::string Hex(std::int16_t value);

// Hex, padded to two characters when shorter.
std::string HexByte(std::int16_t value);

// "0x" and upper-case hex of at least two digits: 11 gives "0x0B", 0x1FF gives "0x1FF".
std::string HexCode(unsigned value);

// Puts "0" in front of `text` until it is `width` long; never cuts.
std::string PadLeftZeros(std::string text, std::int16_t width);

}  // namespace kv
