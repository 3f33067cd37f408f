// A run-time error with its description, as the control's error traps report it.
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

inline constexpr const char* kOverflowDescription = "Overflow";
inline constexpr const char* kTypeMismatchDescription = "Type mismatch";

// what() is the description shown after "Error description:" or "Error returned was ".
class RunTimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kv
