// calrec, the records tool: from arguments to exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kv::calrec {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a database, record, file or gauge problem; the reason is on stderr
inline constexpr int kExitUsage = 2;

// Runs calrec with the arguments after the program name. `in` answers restore's question.
int RunCalrec(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

std::string HelpText();

}  // namespace kv::calrec
