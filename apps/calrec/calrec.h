// calrec, the records tool: from arguments to exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "exit_status.h"

namespace kv::calrec {

using kv::kExitFailure;
using kv::kExitOk;
using kv::kExitUsage;

// Runs calrec with the arguments after the program name. `in` answers restore's question.
int RunCalrec(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

std::string HelpText();

}  // namespace kv::calrec
