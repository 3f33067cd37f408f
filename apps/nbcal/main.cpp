// nbcal: the headless driver of the kv61730cal control, for production scripts and replayed bench sessions.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "descriptor_output.h"
#include "driver.h"
#include "last_resort.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Standard output through a buffer that keeps the reason of a failed write (a full disk, a closed pipe).
  kv::nbcal::DescriptorOutput standardOutput(STDOUT_FILENO, false);
  std::ostream out(&standardOutput);
  return kv::RunToAnExitStatus("nbcal", [&] { return kv::nbcal::RunDriver(arguments, out, std::cerr); });
}
