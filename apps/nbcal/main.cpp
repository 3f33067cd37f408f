// nbcal: the headless driver of the kv61730cal control, for production scripts and replayed bench sessions.
#include <iostream>
#include <string>
#include <vector>

#include "driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return kv::nbcal::RunDriver(arguments, std::cout, std::cerr);
}
