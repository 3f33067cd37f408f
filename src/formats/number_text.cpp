// Numbers as the control writes and reads them in texts.
#include "formats/number_text.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/run_time_error.h"

namespace kv {

namespace {

constexpr int kSignificantDigits = 15;

// Every text this file writes or reads uses the C locale's current decimal point, so output and
// parsing change with setlocale. A missing or empty decimal point counts as ".".
std::string DecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0') return ".";
  return conv->decimal_point;
}

// A finite, non-zero magnitude as 15 significant digits d1..d15 and the
// decimal exponent of d1: magnitude ~ d1.d2...d15 x 10^exponent.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// Prints the magnitude in exponent form with 14 decimals and keeps only the digit characters, so
// the locale's separator never reaches the result: 1234.5 gives digits 123450000000000 and
// exponent 3.
Digits SignificantDigits(double magnitude) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", kSignificantDigits - 1, magnitude);
  Digits out;
  const char* p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') out.digits.push_back(*p);
  }
  if (*p == 'e') out.exponent = std::atoi(p + 1);
  return out;
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Infinity" : "Infinity";
}

// Adds one to a string of decimal digits.
void Increment(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

[[noreturn]] void TypeMismatch() { throw RunTimeError(kTypeMismatchDescription); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal order of magnitude of a number in the form "digits.digits[e+digits|e-digits]":
// the power of ten of its first non-zero digit, saturated far beyond the double range.
// Zero for a zero mantissa, whatever its exponent.
long long DecimalOrder(const std::string& canonical) {
  constexpr long long kSaturated = 1'000'000'000;
  const std::size_t exponentMark = canonical.find('e');
  const std::string mantissa = canonical.substr(0, exponentMark);
  const std::size_t firstDigit = mantissa.find_first_of("123456789");
  if (firstDigit == std::string::npos) return 0;
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  long long order = firstDigit < point ? static_cast<long long>(point - firstDigit) - 1
                                       : -static_cast<long long>(firstDigit - point);
  if (exponentMark != std::string::npos) {
    long long exponent = 0;
    for (std::size_t i = exponentMark + 2; i < canonical.size() && exponent < kSaturated; ++i) {
      exponent = exponent * 10 + (canonical[i] - '0');
    }
    order += canonical[exponentMark + 1] == '-' ? -exponent : exponent;
  }
  return order;
}

}  // namespace

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (value == 0.0) return "0";
  // Trailing zeros of the 15 significant digits are dropped next. Examples: 0.4768 gives digits
  // 4768 and exponent -1, written "0.4768"; 5677445.6 gives "5677445.6"; 120 gives digits 12 and
  // exponent 2, padded to "120".
  Digits d = SignificantDigits(std::fabs(value));
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();

  std::string out = value < 0 ? "-" : "";
  const std::string sep = DecimalSeparator();
  const bool tiny = d.exponent < -kSignificantDigits || (d.exponent == -kSignificantDigits && d.digits == "1");
  // Exponent form is used from 1E+15 up and from 1E-15 down, with at least two exponent digits.
  // 1.5E-15 is still written as 0.0000000000000015.
  if (d.exponent >= kSignificantDigits || tiny) {
    out += d.digits[0];
    if (d.digits.size() > 1) out += sep + d.digits.substr(1);
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
    return out + exponent;
  }
  if (d.exponent >= 0) {
    const auto integerDigits = static_cast<std::size_t>(d.exponent) + 1;
    if (d.digits.size() <= integerDigits) return out + d.digits + std::string(integerDigits - d.digits.size(), '0');
    return out + d.digits.substr(0, integerDigits) + sep + d.digits.substr(integerDigits);
  }
  return out + "0" + sep + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
}

std::string FormatPattern(double value, std::string_view pattern) {
  const std::size_t point = pattern.find('.');
  const std::string_view integerPattern = pattern.substr(0, point);
  const std::string_view fractionPattern = point == std::string_view::npos ? "" : pattern.substr(point + 1);
  // Only '0' and '#' are allowed on each side of a single point; anything else throws
  // invalid_argument. The check comes before the value, so even a non-finite value with a bad
  // pattern throws.
  for (char c : pattern.substr(0, point)) {
    if (c != '0' && c != '#') throw std::invalid_argument("unsupported number pattern");
  }
  for (char c : fractionPattern) {
    if (c != '0' && c != '#') throw std::invalid_argument("unsupported number pattern");
  }
  if (!std::isfinite(value)) return NonFiniteText(value);

  std::size_t minIntegerDigits = 0;
  // '0' counts toward a minimum number of digits, while '#' is an optional digit. kF4Pattern
  // "########0.0000" asks for at least one integer digit and exactly four decimals.
  for (char c : integerPattern) minIntegerDigits += c == '0' ? 1U : 0U;
  const std::size_t decimals = fractionPattern.size();
  const std::size_t lastZero = fractionPattern.rfind('0');
  const std::size_t minDecimals = lastZero == std::string_view::npos ? 0 : lastZero + 1;

  // scaled = the magnitude x 10^decimals, rounded half away from zero, as digits.
  std::string scaled = "0";
  if (value != 0.0) {
    const Digits d = SignificantDigits(std::fabs(value));
    // Rounds the 15-digit decimal form, not the binary value, half away from zero. For 0.47676
    // with four decimals the exponent is -1, so keep = 4 and scaled = 4767, and the next digit 6
    // rounds it to 4768. If keep is below 0 the result stays 0; at keep = 0 the first digit alone
    // decides, so 0.00005 becomes 0.0001.
    const long keep = d.exponent + 1 + static_cast<long>(decimals);  // digits left of the rounding place
    const auto total = static_cast<long>(d.digits.size());
    if (keep >= total) {
      scaled = d.digits + std::string(static_cast<std::size_t>(keep - total), '0');
    } else if (keep >= 0) {
      scaled = d.digits.substr(0, static_cast<std::size_t>(keep));
      if (d.digits[static_cast<std::size_t>(keep)] >= '5') Increment(scaled);
      if (scaled.empty()) scaled = "0";
    }
  }
  // Tested before padding, so a value that rounds to zero, such as -0.00001 with four decimals,
  // loses its minus sign.
  const bool isZero = scaled.find_first_not_of('0') == std::string::npos;
  // Pads so the text holds at least one integer digit: scaled 1 with four decimals becomes 00001,
  // which splits into 0 and 0001.
  if (scaled.size() < decimals + 1) scaled.insert(0, decimals + 1 - scaled.size(), '0');

  std::string integerDigits = scaled.substr(0, scaled.size() - decimals);
  std::string fractionDigits = scaled.substr(scaled.size() - decimals);
  integerDigits.erase(0, integerDigits.find_first_not_of('0'));  // npos clears an all-zero text
  if (integerDigits.size() < minIntegerDigits) integerDigits.insert(0, minIntegerDigits - integerDigits.size(), '0');
  while (fractionDigits.size() > minDecimals && fractionDigits.back() == '0') fractionDigits.pop_back();

  std::string out = (value < 0 && !isZero) ? "-" : "";
  out += integerDigits;
  if (!fractionDigits.empty()) out += DecimalSeparator() + fractionDigits;
  return out;
}

// Accepts blanks around the text, one sign, digits with the locale's separator and an optional E
// exponent. It rebuilds the number with "." in canonical, so from_chars, which ignores the locale,
// can parse it. With a comma separator, " -1,5 " gives -1.5.
double TextToDouble(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);

  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const std::size_t integerCount = i;
  std::string canonical = integerCount == 0 ? std::string("0") : std::string(text.substr(0, i));
  std::size_t fractionCount = 0;
  const std::string sep = DecimalSeparator();
  if (text.substr(i).starts_with(sep)) {
    i += sep.size();
    const std::size_t fractionStart = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fractionCount = i - fractionStart;
    canonical += '.';
    canonical += text.substr(fractionStart, fractionCount);
  }
  // A text with no digits before or after the separator, such as an empty text or a lone sign, is
  // a type mismatch.
  if (integerCount + fractionCount == 0) TypeMismatch();
  // The exponent form that value texts use from 1E+15 up and 1E-15 down.
  bool exponentNegative = false;
  std::string_view exponentDigits;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    const std::size_t exponentStart = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    exponentDigits = text.substr(exponentStart, i - exponentStart);
    if (exponentDigits.empty()) TypeMismatch();
    canonical += exponentNegative ? "e-" : "e+";
    canonical += exponentDigits;
  }
  // Anything left over, such as "12abc" or a second separator, is a type mismatch.
  if (i != text.size()) TypeMismatch();

  double magnitude = 0.0;
  const char* first = canonical.data();
  const char* last = first + canonical.size();
  const auto [ptr, ec] = std::from_chars(first, last, magnitude, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large, or too small to be told from zero.
    if (DecimalOrder(canonical) > 0) throw RunTimeError(kOverflowDescription);
    magnitude = 0.0;
  } else if (ec != std::errc() || ptr != last) {
    TypeMismatch();
  }
  return negative ? -magnitude : magnitude;
}

std::int16_t TextToInteger(std::string_view text) {
  const double value = TextToDouble(text);
  double rounded = std::round(value);  // half away from zero ...
  // Examples: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The range check comes after rounding, so
  // 32767.4 gives 32767, while 32767.5 rounds to 32768 and throws Overflow.
  if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);  // ... but halves to even
  if (rounded < -32768.0 || rounded > 32767.0) throw RunTimeError(kOverflowDescription);
  return static_cast<std::int16_t>(rounded);
}

namespace {

// The text with each `from` replaced by `to`.
std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(from)) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// Type mismatch and Overflow both count as not a number, so a text too large to read, such as
// 1E+400, is treated as plain text.
bool ReadsAsNumber(std::string_view text) {
  try {
    TextToDouble(text);
    return true;
  } catch (const RunTimeError&) {
    return false;
  }
}

std::string CNumberText(std::string_view text) {
  const std::string sep = DecimalSeparator();
  // Only a text that already reads as a number under the locale is rewritten with ".". With a
  // comma separator, "1,5" becomes "1.5", while a name that contains a comma is left alone.
  if (sep == "." || !ReadsAsNumber(text)) return std::string(text);
  return Replaced(text, sep, ".");
}

std::string LocaleNumberText(std::string_view text) {
  const std::string sep = DecimalSeparator();
  // The reverse direction. A text the locale already reads is kept; otherwise "." is swapped for
  // the separator, and the result is kept only if it then reads. Under a comma locale "1.5"
  // becomes "1,5", but "a.b" stays as it is.
  if (sep == "." || ReadsAsNumber(text)) return std::string(text);
  std::string local = Replaced(text, ".", sep);
  return ReadsAsNumber(local) ? local : std::string(text);
}

}  // namespace kv
