// The station and the operator a record names when the command line names neither.
#pragma once

#include <string>

namespace kv {

// The host name; empty when the system gives none.
std::string StationName();
// The name of the user who started the program (the real user id's account), else $USER,
// else empty.
std::string OperatorName();

}  // namespace kv
