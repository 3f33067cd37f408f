// What every benchmark needs to measure and print its figures.
#include "bench_support.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace kv::bench {

// steady_clock counts from an unspecified epoch, so callers subtract two readings, each converted
// to fractional seconds.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // Whole seconds plus nanoseconds scaled by 1e-9; the clock sums the CPU time of every thread of
  // this process.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes its own copy because nth_element reorders it. For {3, 1, 2, 5}, size 4 picks index 2,
// giving 3, the upper middle. An empty vector gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void Line(const std::string& what, double figure, int decimals) {
  std::printf("%s: %.*f\n", what.c_str(), decimals, figure);
}

int RunBenchmark(int argc, char** argv, std::string_view name,
                 const std::function<void(std::string_view option)>& measure) {
  // Line buffering makes each figure appear as soon as it is printed, even when output goes to a
  // pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    // Only the first argument reaches measure; any further arguments are ignored.
    measure(argc > 1 ? argv[1] : "");
  } catch (const std::exception& e) {
    // The name is printed with %.*s because a string_view need not end in a null character.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), e.what());
    return 1;
  }
  return 0;
}

TempFolder::TempFolder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "_XXXXXX";
  // mkdtemp overwrites the trailing XXXXXX in place, so name holds the real folder path
  // afterwards.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + name);
  path_ = name;
}

TempFolder::~TempFolder() {
  // KV_KEEP only needs to be set; any value, even an empty one, keeps the folder.
  if (std::getenv("KV_KEEP") != nullptr) return;
  // The error_code overload stops the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kv::bench
