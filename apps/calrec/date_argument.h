// Dates on calrec's command line (--since, --until, refs --due): told apart, a text that is not
// in the form of a date from one in the form that names no day of the calendar (2027-02-30).
#pragma once

#include <string>
#include <string_view>

namespace kv::calrec {

// Why `text` is not a date `option` takes, as the usage error says it; "" when it is one.
// `dayOnly`: YYYY-MM-DD alone, else a time may follow (THH:MM[:SS[.mmm]][Z], UTC).
std::string DateProblem(std::string_view option, std::string_view text, bool dayOnly);

}  // namespace kv::calrec
