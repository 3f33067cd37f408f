// The station and the operator a record names when the command line names neither, and the rule
// every name of a pack, station or operator keeps, in all three front ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The host name; empty when the system gives none.
std::string StationName();
// The name of the user who started the program (the real user id's account), else $USER,
// else empty.
std::string OperatorName();

// The longest DUT, station or operator name a record takes, in characters.
inline constexpr std::size_t kMaxRunNameCharacters = 64;

// Why `name` cannot name a pack, a station or an operator: "empty" (nothing but blanks), "not
// UTF-8 text", "holds a control character" or "longer than 64 characters"; "" when it can. The
// records, their exports, the run line and the line's database show each name on one line.
std::string RunNameProblem(std::string_view name);

}  // namespace kv
