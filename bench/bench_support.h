// What every benchmark needs to measure and print its figures: the clocks, a median, the figure
// line, and a folder for its files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bench {

// Seconds on the monotonic clock: only differences mean anything.
double WallSeconds();
// CPU seconds this process has used so far, all its threads together.
double CpuSeconds();

// The middle value (of an odd count; the upper middle of an even one).
double Median(std::vector<double> values);

// One figure as scripts/bench and README quote it: "<what>: <figure>", the figure last.
void Line(const std::string& what, double figure, int decimals);

// A benchmark's main: `measure` gets its one option ("--virtual" and the like; empty without),
// standard output goes line by line so each figure shows as soon as it is measured, and a
// failure reaches standard error as "<name>: <what>" with exit status 1.
int RunBenchmark(int argc, char** argv, std::string_view name,
                 const std::function<void(std::string_view option)>& measure);

// A fresh folder under /tmp named after `prefix`, removed with everything in it at the end
// (kept when KV_KEEP is set, to look at what the benchmark wrote).
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kv::bench
