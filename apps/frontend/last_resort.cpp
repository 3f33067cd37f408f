// The front ends' last resort.
#include "last_resort.h"

#include <exception>
#include <iostream>

#include "exit_status.h"

namespace kv {

int RunToAnExitStatus(std::string_view program, const std::function<int()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    // std::endl flushes the message before the status is returned. An exception not derived from
    // std::exception gets a fixed text instead, and both cases end in kExitFailure.
    std::cerr << program << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << program << ": stopped by an unexpected error" << std::endl;
  }
  return kExitFailure;
}

}  // namespace kv
