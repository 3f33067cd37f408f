// Limits as an operator writes them.
#include "records/model/limit.h"

#include <charconv>
#include <cmath>

namespace kv::records {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Strips blanks and one leading '+', then requires std::from_chars to consume every remaining
// character and give a finite value, so "inf", "nan", "5x" and "" all fail. *why is written only
// on failure.
std::optional<double> Number(std::string_view text, std::string* why) {
  std::string_view s = TrimBlanks(text);
  // A '+' sign before the digits; "+-5" and "++5" are no numbers.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // std::from_chars takes no '+' of its own, so a second sign left after the strip fails here. The
  // empty check also covers text that was only blanks.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    if (why != nullptr) *why = Quoted(text) + " is not a number";
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<Limit> ParseLimit(std::string_view text, std::string* why) {
  text = TrimBlanks(text);
  // The ".." form is tried first, so "1.5..2" splits at the first "..", at index 3, giving low 1.5
  // and high 2. A half that fails leaves Number's reason in *why.
  if (const auto range = text.find(".."); range != std::string_view::npos) {
    const auto low = Number(text.substr(0, range), why);
    if (!low) return std::nullopt;
    const auto high = Number(text.substr(range + 2), why);
    if (!high) return std::nullopt;
    if (*low > *high) {
      if (why != nullptr) *why = "reversed range " + Quoted(text) + " (LOW..HIGH with LOW <= HIGH)";
      return std::nullopt;
    }
    return Limit{*low, *high};
  }
  // VALUE±TOL, else VALUE+-TOL; the '+' of a value's sign is no separator.
  constexpr std::string_view kPlusMinus = "\xC2\xB1";
  std::size_t at = text.find(kPlusMinus);
  std::size_t width = kPlusMinus.size();
  if (at == std::string_view::npos) {
    // Searching from index 1 skips a '+' that signs the value itself. "+5+-1" finds the separator
    // at 2, and "-3+-0.5" gives value -3 and tolerance 0.5, so Limit{-3.5, -2.5}.
    at = text.find("+-", 1);
    width = 2;
  }
  if (at == std::string_view::npos) {
    if (why != nullptr) *why = Quoted(text) + " is not VALUE\xC2\xB1TOL, VALUE+-TOL or LOW..HIGH";
    return std::nullopt;
  }
  const auto value = Number(text.substr(0, at), why);
  if (!value) return std::nullopt;
  const auto tolerance = Number(text.substr(at + width), why);
  if (!tolerance) return std::nullopt;
  // A tolerance of 0 passes and gives low == high.
  if (*tolerance < 0) {
    if (why != nullptr) *why = "tolerance below 0 in " + Quoted(text);
    return std::nullopt;
  }
  return Limit{*value - *tolerance, *value + *tolerance};
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace kv::records
