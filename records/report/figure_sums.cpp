// A figure's statistics from its stations' sums.
#include "records/report/figure_sums.h"

#include <algorithm>
#include <cmath>

#include "records/report/run_rules.h"

namespace kv::records {

void AddToSums(StationSums& sums, double& first, double& last, double v, const std::optional<Limit>& limit) {
  if (sums.n == 0) {
    sums.min = sums.max = first = v;
  } else {
    sums.ranges += std::fabs(v - last);
    sums.min = std::min(sums.min, v);
    sums.max = std::max(sums.max, v);
  }
  last = v;
  ++sums.n;
  sums.sum += v;
  const double d = v - first;
  sums.shifted += d;
  sums.squares += d * d;
  if (limit && (v < limit->low || v > limit->high)) ++sums.outside;
}

std::vector<StationSums> SumsByStation(const std::vector<double>& values, const std::vector<std::uint32_t>& stations,
                                       const std::optional<Limit>& limit) {
  std::vector<StationSums> sums;
  std::vector<double> first, last;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t s = stations[i];
    if (sums.size() <= s) {
      sums.resize(s + 1);
      first.resize(s + 1);
      last.resize(s + 1);
    }
    AddToSums(sums[s], first[s], last[s], values[i], limit);
  }
  return sums;
}

Figures FiguresFromSums(std::string name, bool measurement, const std::vector<StationSums>& stations,
                        const std::optional<Limit>& limit) {
  Figures f;
  f.name = std::move(name);
  f.measurement = measurement;
  f.limit = limit;
  std::int64_t n = 0;
  std::int64_t ranges = 0;
  double sum = 0, squares = 0, rangeSum = 0;
  for (const StationSums& s : stations) {
    if (s.n == 0) continue;
    // The station's squares about its own mean.
    const double own = std::max(0.0, s.squares - s.shifted * s.shifted / static_cast<double>(s.n));
    if (n == 0) {
      sum = s.sum;
      squares = own;
      f.min = s.min;
      f.max = s.max;
    } else {
      // Two sets' squares about their joint mean: each's own, and the distance of their means.
      const double a = static_cast<double>(n), b = static_cast<double>(s.n);
      const double delta = s.sum / b - sum / a;
      squares += own + delta * delta * a * b / (a + b);
      sum += s.sum;
      f.min = std::min(f.min, s.min);
      f.max = std::max(f.max, s.max);
    }
    n += s.n;
    rangeSum += s.ranges;
    ranges += s.n - 1;
    f.outside += static_cast<int>(s.outside);
  }
  f.count = static_cast<std::size_t>(n);
  if (ranges > 0) f.sigmaShort = rangeSum / static_cast<double>(ranges) / kD2;
  if (n == 0) return f;
  f.mean = sum / static_cast<double>(n);
  // Equal values spread by nothing, whatever their sum's rounding says.
  if (n > 1 && f.min != f.max) f.sd = std::sqrt(squares / static_cast<double>(n - 1));
  if (f.limit) {
    const double margin = std::min(f.limit->high - f.mean, f.mean - f.limit->low);
    if (f.sigmaShort && *f.sigmaShort > 0) f.cpk = margin / (3 * *f.sigmaShort);
    if (f.sd > 0) f.ppk = margin / (3 * f.sd);
  }
  return f;
}

}  // namespace kv::records
