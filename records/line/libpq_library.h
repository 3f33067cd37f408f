// libpq, opened when the line's database is first reached instead of at every start: calrec and
// nbcal link no libpq, and a station that never uploads never loads it.
#pragma once

#include <string>

namespace kv::records {

// The library the line's database needs, as the dynamic loader finds it.
inline constexpr const char* kLibpqName = "libpq.so.5";

// Opens libpq once for the process (later calls give the first answer). Empty when it is there
// with every function the line's database calls; otherwise why not, in the operator's words.
std::string LoadLibpq();

// Opens `library` as libpq and resolves every function, without keeping it: the reason it cannot
// serve, or empty. (LoadLibpq's own check, for any library name.)
std::string CheckLibpq(const char* library);

}  // namespace kv::records
