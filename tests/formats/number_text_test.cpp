// Number texts: value texts, pattern layouts and the conversions back to numbers.
#include "formats/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/run_time_error.h"

namespace kv {
namespace {

// Gives the what() text of a RunTimeError thrown by call, or "no error". Any other exception
// passes through to the test.
std::string ErrorOf(auto&& call) {
  try {
    call();
  } catch (const RunTimeError& e) {
    return e.what();
  }
  return "no error";
}

TEST(FormatNumber, ShortestTextUpTo15Digits) {
  // value, text
  const struct { double value; const char* text; } rows[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {0.75, "0.75"},
      {0.4768, "0.4768"},
      {-1200, "-1200"},
      {5677445.6, "5677445.6"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.00001, "0.00001"},
      {123456789012345.0, "123456789012345"},
      {2e-15, "0.000000000000002"},
      {1e15, "1E+15"},
      {999999999999999.9, "1E+15"},
      {-2.5e20, "-2.5E+20"},
      {1e100, "1E+100"},
      {1e-15, "1E-15"},
      {1.5e-16, "1.5E-16"},
      {std::ldexp(1.0, -129), "1.46936793852786E-39"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(FormatNumber(r.value), r.text);
  }
}

TEST(FormatPattern, DigitsDecimalsAndSign) {
  // value, pattern, text
  const struct { double value; const char* pattern; const char* text; } rows[] = {
      {25.0, "00.00", "25.00"},
      {0.3, "00.00", "00.30"},
      {-3.2, "00.00", "-03.20"},
      {123.456, "00.00", "123.46"},
      {0.125, "00.00", "00.13"},
      {-0.125, "00.00", "-00.13"},
      {-0.001, "00.00", "00.00"},
      {9.99995, "0.0000", "10.0000"},
      {0.476799994707, "########0.0000", "0.4768"},
      {5677445.5, "########0.0000", "5677445.5000"},
      {std::ldexp(1.0, -129), "########0.0000", "0.0000"},
      {-std::ldexp(1.0, -129), "########0.0000", "0.0000"},
      {0.00005, "########0.0000", "0.0001"},
      {0.00004999, "########0.0000", "0.0000"},
      {1234567.0, "0", "1234567"},
      {0.5, "#.##", ".5"},
      {2.0, "0.##", "2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " " + r.text);
    EXPECT_EQ(FormatPattern(r.value, r.pattern), r.text);
  }
  // A grouping comma in the pattern is rejected with std::invalid_argument, not a RunTimeError.
  EXPECT_THROW(FormatPattern(1.0, "0,000.00"), std::invalid_argument);
}

TEST(TextToDouble, AcceptsPlainDecimalsAndExponents) {
  // text, value
  const struct { const char* text; double value; } good[] = {
      {"1", 1.0},     {" 2.5 ", 2.5}, {"\t-3\t", -3.0}, {"+4", 4.0},    {".5", 0.5},
      {"5.", 5.0},    {"-.25", -0.25}, {"0012", 12.0},  {"5677445.6", 5677445.6},
      {"-0", 0.0},
      // An exponent: E or e, an optional sign, digits.
      {"1e3", 1000.0}, {"1E+15", 1e15}, {"-2.5E+20", -2.5e20}, {"1.5E-16", 1.5e-16}, {" 2e0 ", 2.0},
      {".5e1", 5.0},   {"5.E-1", 0.5},  {"1.68884986026394E+15", 1.68884986026394e15},
      {"1e-400", 0.0}, {"0e999999999999", 0.0}, {"1e0000000000000000000003", 1000.0},
  };
  for (const auto& r : good) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(TextToDouble(r.text), r.value);
  }
  // Hex, grouping, currency, inner blanks, a lone point or sign, and an incomplete or doubled
  // exponent all fail with "Type mismatch".
  const char* bad[] = {"", "   ", "abc", "&HFF", "1,000", "(5)", "$5", "- 5", "1.2.3", ".", "+", "--1", "1 2",
                       "12abc", "0x10", "e3", "1e", "1e+", "1e+-3", "1e 3", "1 e3", "1e3.5", ".e1", "1d3", "1E3E3"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { TextToDouble(text); }), "Type mismatch");
  }
  // A text beyond the double range fails with "Overflow", whether by many digits or a huge
  // exponent, while a tiny value underflows to 0.
  EXPECT_EQ(ErrorOf([] { TextToDouble("1" + std::string(400, '0')); }), "Overflow");
  EXPECT_EQ(ErrorOf([] { TextToDouble("1e309"); }), "Overflow");
  EXPECT_EQ(ErrorOf([] { TextToDouble("-1E+99999999999999999999"); }), "Overflow");
  EXPECT_EQ(TextToDouble("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(TextToInteger, HalvesToEvenAndSixteenBitRange) {
  // text, value
  const struct { const char* text; std::int16_t value; } good[] = {
      {"0.5", 0},        {"1.5", 2},       {"2.5", 2},    {"-1.5", -2}, {"-2.5", -2}, {"3.5", 4},
      {"2.4999", 2},     {"-1200", -1200}, {" 16 ", 16},  {"32767", 32767},
      {"-32768", -32768}, {"-32768.5", -32768}, {"32767.4", 32767}, {"1e2", 100}, {"25E-1", 2},
  };
  for (const auto& r : good) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(TextToInteger(r.text), r.value);
  }
  // text, error description
  const struct { const char* text; const char* error; } bad[] = {
      {"32768", "Overflow"}, {"32767.5", "Overflow"}, {"-32769", "Overflow"}, {"-32768.6", "Overflow"},
      {"", "Type mismatch"}, {"abc", "Type mismatch"}, {"1e", "Type mismatch"}, {"1E+15", "Overflow"},
  };
  for (const auto& r : bad) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ErrorOf([&] { TextToInteger(r.text); }), r.error);
  }
}

// Each value is written, read back within a relative 1e-14, and written again to the same text,
// both by FormatNumber and by the four-decimal pattern.
TEST(NumberText, EveryWrittenTextReadsBackToTheSameNumber) {
  const double values[] = {0.4768, 5677445.5, -1200, 16, 0.75, 1.0 / 3.0, 12345.6789, -0.0001,
                           // the exponent form, from 1E+15 up and 1E-15 down
                           1e15, 1.68884986026394e15, -2.5e20, std::ldexp(1.0, 126), 1.5e-16, std::ldexp(1.0, -129)};
  for (double v : values) {
    SCOPED_TRACE(v);
    const std::string text = FormatNumber(v);
    EXPECT_NEAR(TextToDouble(text), v, std::fabs(v) * 1e-14);
    EXPECT_EQ(FormatNumber(TextToDouble(text)), text);
    const std::string fourDecimals = FormatPattern(v, "########0.0000");
    EXPECT_EQ(FormatPattern(TextToDouble(fourDecimals), "########0.0000"), fourDecimals);
  }
}

TEST(NumberText, FollowsTheLocaleDecimalSeparator) {
  // The current LC_NUMERIC is saved, and the first comma locale that setlocale accepts is used. If
  // none is accepted the locale was never changed, so skipping needs no restore.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  bool switched = false;
  for (const char* name : commaLocales) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
  const std::string formatted = FormatNumber(0.4768);
  const std::string pattern = FormatPattern(-3.2, "00.00");
  const double parsed = TextToDouble("2,5");
  const double parsedExponent = TextToDouble("2,5E+1");
  // Every call under the comma locale is made before the restore, so the saved locale is back
  // before any expectation runs.
  const std::string pointError = ErrorOf([] { TextToDouble("2.5"); });
  // Data in the C form, entries in either form.
  const std::string cForms[] = {CNumberText("24,00"), CNumberText("-1953"), CNumberText("2,5E+1"), CNumberText("abc"),
                                CNumberText("")};
  // LocaleNumberText turns either form into the comma form and leaves malformed texts unchanged.
  const std::string localForms[] = {LocaleNumberText("25.0"), LocaleNumberText("25,0"), LocaleNumberText("1.2.3"),
                                    LocaleNumberText("x.5")};
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(cForms[0], "24.00");
  EXPECT_EQ(cForms[1], "-1953");
  EXPECT_EQ(cForms[2], "2.5E+1");
  EXPECT_EQ(cForms[3], "abc");
  EXPECT_EQ(cForms[4], "");
  EXPECT_EQ(localForms[0], "25,0");
  EXPECT_EQ(localForms[1], "25,0");
  EXPECT_EQ(localForms[2], "1.2.3");
  EXPECT_EQ(localForms[3], "x.5");
  // Under C both are the text itself.
  EXPECT_EQ(CNumberText("24.00"), "24.00");
  EXPECT_EQ(LocaleNumberText("25,0"), "25,0");
  EXPECT_EQ(formatted, "0,4768");
  EXPECT_EQ(pattern, "-03,20");
  EXPECT_EQ(parsed, 2.5);
  EXPECT_EQ(parsedExponent, 25.0);
  EXPECT_EQ(pointError, "Type mismatch");
}

}  // namespace
}  // namespace kv
