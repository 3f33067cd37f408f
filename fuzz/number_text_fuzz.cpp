// Fuzz target: the conversion of the operator's texts to numbers, and the value texts written back.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/number_text.h"
#include "platform/run_time_error.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text, double value) {
  std::fprintf(stderr, "%s: \"%.*s\" -> %.17g\n", what, static_cast<int>(text.size()), text.data(), value);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  try {
    value = kv::TextToDouble(text);
  } catch (const kv::RunTimeError&) {
    // The integer conversion refuses what the double conversion refuses.
    try {
      (void)kv::TextToInteger(text);
    } catch (const kv::RunTimeError&) {
      return 0;
    }
    Fail("integer accepted a text the double refused", text, 0);
  }
  if (!std::isfinite(value)) Fail("not finite", text, value);

  // Half to even, then the 16-bit range.
  const double rounded = std::nearbyint(value);
  try {
    const std::int16_t integer = kv::TextToInteger(text);
    if (integer != rounded) Fail("integer is not the value rounded half to even", text, value);
  } catch (const kv::RunTimeError&) {
    if (rounded >= -32768.0 && rounded <= 32767.0) Fail("integer refused a value in range", text, value);
  }

  // Every value text converts back to the same number, to its 15 significant digits, the exponent
  // form (from 1E+15 up and 1E-15 down, after rounding) included.
  const std::string written = kv::FormatNumber(value);
  double back = 0;
  try {
    back = kv::TextToDouble(written);
  } catch (const kv::RunTimeError&) {
    // Only the few values whose 15 digits round past the largest double ("1.79769313486232E+308") may not.
    if (std::fabs(value) < 1.79769313486231e308) Fail(("value text does not convert back: " + written).c_str(), text, value);
    back = value;
  }
  if (std::fabs(back - value) > 1e-14 * std::fabs(value)) Fail(("value text is off: " + written).c_str(), text, value);
  (void)kv::FormatPattern(value, "00.00");
  (void)kv::FormatPattern(value, "########0.0000");
  return 0;
}
