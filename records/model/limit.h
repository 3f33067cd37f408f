// A limit on a figure or a measured value: the value must lie in low..high, both included.
// calrec's limits files and nbcal's verify steps write it the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::records {

struct Limit {
  double low = 0;
  double high = 0;
};

// "LOW..HIGH", "VALUE±TOL" or "VALUE+-TOL", inclusive; the numbers decimal with an optional sign
// and exponent, spaces around them allowed. Nothing for anything else (a reversed range or a
// negative tolerance included), with the reason in *why when it is given.
std::optional<Limit> ParseLimit(std::string_view text, std::string* why = nullptr);

// `text` without the spaces, tabs and carriage return around it, as limits are read.
std::string_view TrimBlanks(std::string_view text);

}  // namespace kv::records
