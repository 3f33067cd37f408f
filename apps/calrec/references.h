// `calrec refs`: the station's register of reference instruments, kept in its records file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kv::calrec {

struct RefsRequest {
  std::string action;  // add, list, remove
  std::string serial;
  std::string due;                       // add: YYYY-MM-DD
  std::vector<std::string> uncertainty;  // add: VALUE UNIT, or nothing
  std::string recordsPath;
};

// Runs the action; a usage error throws std::invalid_argument with the reason, a store that
// cannot be opened or written StoreError. Returns the exit status (1: no such reference to remove).
int RunRefs(const RefsRequest& request, std::ostream& out, std::ostream& err);

}  // namespace kv::calrec
