// Parsing decimal and 0x-prefixed hex integers.
#include "formats/prefixed_integer.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace kv {

// outOfRange is cleared first, so a caller that reuses one flag across calls never sees a stale
// true.
std::optional<std::int64_t> ParsePrefixedInteger(std::string_view text, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // Needs more than two characters: "0x" alone stays base 10, from_chars reads the "0" and stops
  // at 'x', and the end check below refuses it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars of an unsigned type takes no sign, so a second one is refused here.
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // invalid_argument means no digit at the start; a stop before the end means trailing text, as in
  // "12a" or "1 ".
  if (ec == std::errc::invalid_argument || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Two limits: past 64 unsigned bits from_chars reports out of range, and past INT64_MAX the cast
  // below could not hold it, so "-9223372036854775808" is also reported as out of range.
  if (ec == std::errc::result_out_of_range || magnitude > kMax) {
    if (outOfRange != nullptr) *outOfRange = true;
    return std::nullopt;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

}  // namespace kv
