// Numbers as the control writes and reads them in texts: value texts, temperatures, operator entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// All four functions use one decimal separator: that of the C library's
// current locale (std::localeconv()->decimal_point, "." in the C locale), so
// every text written here converts back to the same number.

// A double as a value text: rounded to 15 significant digits, no trailing
// zeros, no trailing separator, "-" in front when negative. The exponent form
// ("1E+15", "1.5E-16", "-2.5E+20": mantissa as above, "E", sign, at least two
// exponent digits) is used only for magnitudes from 1E+15 up and from 1E-15
// down; 0.00001 is "0.00001". Zero (of either sign) is "0".
std::string FormatNumber(double value);

// A double laid out by a pattern of "0" and "#" placeholders with at most one
// "." (the decimal separator), as "00.00" or "########0.0000":
// - "0" is a digit or a zero, "#" a digit or nothing; integer digits beyond
//   the pattern's are all written, there is no grouping.
// - The value is taken to 15 significant digits, then rounded to the
//   pattern's decimals, a half going away from zero.
// - A negative result gets "-" before its first digit (-3.2 with "00.00" is
//   "-03.20"); a result that rounds to zero gets no sign.
// Throws std::invalid_argument for a pattern with any other character.
std::string FormatPattern(double value, std::string_view pattern);

// The text of a number, as the operator or the value texts give it. What
// converts, and nothing else:
//   [blanks] [+ or -] digits [separator [digits]] [exponent] [blanks]
//   [blanks] [+ or -] separator digits [exponent] [blanks]
// where blanks are spaces and tabs, digits are 0-9, the separator is the
// locale's decimal separator and an exponent is E or e, an optional + or -,
// and digits ("1E+15", "2.5e-3"), so every value text reads back. No grouping,
// hexadecimal forms, currency signs or parentheses. Anything else, an empty or
// all-blank text included, throws RunTimeError("Type mismatch"); a magnitude
// beyond the double range throws RunTimeError("Overflow"), one too small to be
// told from zero reads as 0.
double TextToDouble(std::string_view text);

// The same texts as TextToDouble, taken to the nearest integer (a half goes to
// the even neighbour: 0.5 -> 0, 1.5 -> 2, -2.5 -> -2). A result outside
// -32768..32767 throws RunTimeError("Overflow").
std::int16_t TextToInteger(std::string_view text);

// Data leaves the panel in one form whatever the locale: the C form, a decimal point. A text
// that TextToDouble reads is given back with the locale's separator turned into "."; any other
// text (a message, an empty box) is given back as it is.
std::string CNumberText(std::string_view text);

// The other way, for what an operator types: a text that reads in the C form but not in the
// locale's is given back with the locale's separator ("25.0" is "25,0" under a decimal comma);
// any other text as it is.
std::string LocaleNumberText(std::string_view text);

// Whether TextToDouble reads the text.
bool ReadsAsNumber(std::string_view text);

}  // namespace kv
