// calrec: list, show, export, report and restore calibration records.
#include <iostream>

#include "calrec.h"
#include "last_resort.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return kv::RunToAnExitStatus("calrec", [&] {
    return kv::calrec::RunCalrec(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
  });
}
