// Integers as operators and files write them: decimal, or hex after 0x.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv {

// One optional sign (+ or -), then decimal digits, or 0x / 0X and hex digits; nothing else, no
// blanks. Nothing for any other text; `outOfRange`, when given, is set when the digits were fine
// but the magnitude does not fit a 64-bit integer.
std::optional<std::int64_t> ParsePrefixedInteger(std::string_view text, bool* outOfRange = nullptr);

}  // namespace kv
