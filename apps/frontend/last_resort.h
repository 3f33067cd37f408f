// The front ends' last resort: an exception that nothing nearer caught ends the program with its
// message and status 1, never with an abort.
#pragma once

#include <functional>
#include <string_view>

namespace kv {

// Runs `work` (a front end's main): its status, or kExitFailure after "<program>: <what>" on
// standard error when it throws.
int RunToAnExitStatus(std::string_view program, const std::function<int()>& work);

}  // namespace kv
