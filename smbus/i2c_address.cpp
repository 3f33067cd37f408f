// SMBus address conversion and the --address parser.
#include "smbus/i2c_address.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "formats/number_formats.h"
#include "formats/prefixed_integer.h"

namespace kv {

std::optional<std::uint8_t> SevenBitFromControlAddress(std::int16_t targetAddress) {
  // Drops the read/write bit by a shift: 0x16 and 0x17 both give 0x0B. Values below zero or above
  // 0xFF give nothing.
  if (targetAddress < 0 || targetAddress > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(targetAddress >> 1);
}

std::optional<std::uint8_t> ParseI2cAddress(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::uint8_t> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  const std::string quoted = "\"" + std::string(text) + "\"";
  // An address has no sign.
  const bool hasSign = !text.empty() && (text.front() == '-' || text.front() == '+');
  bool outOfRange = false;
  // A signed text skips parsing and gets the invalid-address message. A number too large for the
  // parser sets outOfRange and gets the range message instead.
  const std::optional<std::int64_t> value = hasSign ? std::nullopt : ParsePrefixedInteger(text, &outOfRange);
  if (!value && !outOfRange) {
    return fail("invalid I2C address " + quoted + ": expected a 7-bit address such as 0x0B");
  }
  // For example, "0x80" parses to 128, above 0x77, and "2" lies below 0x03. Both get the range
  // message.
  if (!value || *value < kFirstI2cAddress7 || *value > kLastI2cAddress7) {
    return fail("I2C address " + quoted + " out of range: 7-bit addresses run from 0x03 to 0x77");
  }
  return static_cast<std::uint8_t>(*value);
}

std::string EightBitFormHint(std::uint8_t address) {
  // 0x0B << 1 is 0x16, and with the read bit it is 0x17. Only these two addresses produce a hint.
  constexpr auto kWriteForm = static_cast<std::uint8_t>(kSmartBatteryAddress7 << 1);
  if (address != kWriteForm && address != (kWriteForm | 1)) return {};
  const std::string text = HexCode(address);
  return "address " + text + " is taken as a 7-bit address; " + text + " is the 8-bit form of the smart-battery " +
         "address " + HexCode(kSmartBatteryAddress7) + ", which Linux names by its 7 bits: give " +
         HexCode(kSmartBatteryAddress7) + " (the default) for a gauge at the usual address";
}

}  // namespace kv
