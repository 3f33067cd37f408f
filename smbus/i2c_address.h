// SMBus addresses: the control's 8-bit form, the 7-bit form Linux uses, and the --address option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The control names the gauge by 0x17, the smart-battery address with the read
// bit set (0x0B << 1 | 1). Linux addresses a device by the 7 bits alone; the
// read/write bit is chosen per transfer by the kernel.
inline constexpr std::uint8_t kSmartBatteryAddress7 = 0x0B;
// Outside this range lie the reserved addresses (general call, CBUS, 10-bit, HS mode).
inline constexpr std::uint8_t kFirstI2cAddress7 = 0x03;
inline constexpr std::uint8_t kLastI2cAddress7 = 0x77;

// The 7-bit form of an address the control passes (8-bit form, read or write
// bit either way), or nothing when it is not an 8-bit address at all.
std::optional<std::uint8_t> SevenBitFromControlAddress(std::int16_t targetAddress);

// Parses a 7-bit address as typed after --address: "0x0B" (hex) or "11" (decimal),
// 0x03..0x77. On failure returns nothing and sets *error (when given).
std::optional<std::uint8_t> ParseI2cAddress(std::string_view text, std::string* error);

// For an address typed as 0x16 or 0x17, the 8-bit forms of the smart-battery
// address: a note that it is taken as a 7-bit address and that the gauge's own
// is 0x0B. "" for every other address. The address is still used as typed: a
// board may really put its gauge at the 7-bit address 0x16 or 0x17.
std::string EightBitFormHint(std::uint8_t address);

}  // namespace kv
