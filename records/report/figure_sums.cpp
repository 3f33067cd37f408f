// A figure's statistics from its stations' exact sums.
#include "records/report/figure_sums.h"

#include <algorithm>
#include <cmath>

#include "records/report/run_rules.h"

namespace kv::records {

namespace {

// Magnitude of an exact sum, used for the moving range between two stretches joined end to end.
SumInt Abs(SumInt v) { return v < 0 ? -v : v; }

// `numerator / count` in units: steps to a double, rounded once from long double.
double Units(long double numerator, std::int64_t count) {
  // The quotient is taken in long double and rounded to double only at the end. Example: numerator
  // 30000 steps over count 2 gives 15000 steps, which is 1.5 units.
  return static_cast<double>(numerator / static_cast<long double>(count) / static_cast<long double>(kStepsPerUnit));
}

// The exact quotient of `sum / n` as a whole part and a remainder in [0, n).
std::pair<SumInt, SumInt> Divide(SumInt sum, std::int64_t n) {
  // C++ division truncates toward zero, so a negative sum leaves a negative remainder. The
  // adjustment below turns this into floor division. Example: sum -7, n 2 gives q -3 and r -1,
  // which becomes q -4 and r 1, since -4·2+1 = -7.
  SumInt q = sum / n;
  SumInt r = sum % n;
  if (r < 0) {
    --q;
    r += n;
  }
  return {q, r};
}

// The whole part stays exact and only the fraction r/n is rounded. This avoids turning a sum too
// large for long double's mantissa into a float before dividing.
double MeanOfSums(SumInt sum, std::int64_t n) {
  const auto [q, r] = Divide(sum, n);
  return static_cast<double>((static_cast<long double>(q) + static_cast<long double>(r) / static_cast<long double>(n)) /
                             static_cast<long double>(kStepsPerUnit));
}

// The floating-point sums of one more value, in time order; `count` the values before it.
void AddLoose(StationSums::Loose& loose, std::int64_t count, double v) {
  // The first value sets min, max and first. Each later one adds its distance from the previous
  // value to the moving-range sum. The sums and squares are taken about the first value, so the
  // spread later comes from squares − shifted²/count with far less cancellation than with raw
  // squares.
  if (count == 0) {
    loose.min = loose.max = loose.first = v;
  } else {
    loose.ranges += std::fabs(v - loose.last);
    loose.min = std::min(loose.min, v);
    loose.max = std::max(loose.max, v);
  }
  loose.last = v;
  loose.sum += v;
  const double d = v - loose.first;
  loose.shifted += d;
  loose.squares += d * d;
}

// A figure with a value beyond the steps' range, from each station's floating-point sums.
void LooseFigures(Figures& f, const std::vector<StationSums>& stations) {
  // Stations are merged with the pairwise variance formula: M2 = M2a + M2b + δ²·a·b/(a+b), where δ
  // is the difference of the two means. Example: stations of 2 values with mean 1 and 2 values
  // with mean 3, both with M2 0, give 0 + 4·2·2/4 = 4.
  std::int64_t n = 0, ranges = 0;
  double sum = 0, squares = 0, rangeSum = 0;
  for (const StationSums& station : stations) {
    const std::int64_t count = station.n + station.wild;
    if (count == 0) continue;
    const StationSums::Loose& s = station.loose;
    // Squares about this station's own mean. The clamp at 0 keeps rounding from giving a negative
    // spread.
    const double own = std::max(0.0, s.squares - s.shifted * s.shifted / static_cast<double>(count));
    if (n == 0) {
      sum = s.sum;
      squares = own;
      f.min = s.min;
      f.max = s.max;
    } else {
      const double a = static_cast<double>(n), b = static_cast<double>(count);
      const double delta = s.sum / b - sum / a;
      squares += own + delta * delta * a * b / (a + b);
      sum += s.sum;
      f.min = std::min(f.min, s.min);
      f.max = std::max(f.max, s.max);
    }
    n += count;
    rangeSum += s.ranges;
    // Each station adds count − 1 moving ranges, because no range is taken across two stations.
    ranges += count - 1;
  }
  if (ranges > 0) f.sigmaShort = rangeSum / static_cast<double>(ranges) / kD2;
  if (n == 0) return;
  f.mean = sum / static_cast<double>(n);
  // The sd keeps its default when there is at most one value or all values are equal.
  if (n > 1 && f.min != f.max) f.sd = std::sqrt(squares / static_cast<double>(n - 1));
}

// n, mean, sd, min, max (in steps until here) and the short-term sigma from the exact sums.
void ExactFigures(Figures& f, std::int64_t n, SumInt sum, SumInt squares, SumInt rangeSum, std::int64_t ranges) {
  // FiguresFromSums leaves min and max in steps; they become units here.
  f.min /= kStepsPerUnit;
  f.max /= kStepsPerUnit;
  if (ranges > 0) f.sigmaShort = Units(static_cast<long double>(rangeSum), ranges) / kD2;
  f.mean = MeanOfSums(sum, n);
  if (n > 1 && f.min != f.max) {
    // The squares about the mean, exactly: squares - sum²/n with sum = q·n + r.
    const auto [q, r] = Divide(sum, n);
    // sum²/n = (q·n+r)²/n = q²n + 2qr + r²/n, so all but r²/n is subtracted in exact integers.
    // Example: steps 1 and 2 give sum 3, squares 5, n 2, q 1, r 1, whole 5−2−2 = 1, about 1 − 0.5
    // = 0.5, and sd √0.5 steps.
    const SumInt whole = squares - q * q * n - 2 * q * r;
    const long double about =
        static_cast<long double>(whole) - static_cast<long double>(r * r) / static_cast<long double>(n);
    f.sd = static_cast<double>(std::sqrt(std::max(0.0L, about) / static_cast<long double>(n - 1)) /
                               static_cast<long double>(kStepsPerUnit));
  }
}

}  // namespace

std::optional<std::int64_t> StepsOf(double v) {
  // ±10^9 units are 10^13 steps, which fit in int64. nearbyint rounds in the current rounding
  // mode, which is to nearest with ties to even by default.
  if (!std::isfinite(v) || std::fabs(v) > kLargestSummed) return std::nullopt;
  return static_cast<std::int64_t>(std::nearbyint(v * kStepsPerUnit));
}

void AddToSums(StationSums& sums, double v, const std::optional<Limit>& limit) {
  // Values outside the limit are counted even when they cannot be summed in steps. Every value
  // also enters the floating-point sums, so the loose path has the whole series if any value turns
  // out wild.
  if (limit && (v < limit->low || v > limit->high)) ++sums.outside;
  AddLoose(sums.loose, sums.n + sums.wild, v);
  const std::optional<std::int64_t> steps = StepsOf(v);
  if (!steps) {
    ++sums.wild;
    return;
  }
  // A single value is joined as a one-value StationSums. Values added one by one and days joined
  // whole then follow the same arithmetic, including the moving range to the previous last value.
  StationSums one;
  one.n = 1;
  one.sum = *steps;
  one.squares = static_cast<SumInt>(*steps) * *steps;
  one.min = one.max = one.first = one.last = *steps;
  JoinLater(sums, one);
}

void JoinLater(StationSums& sums, const StationSums& later) {
  sums.outside += later.outside;
  sums.wild += later.wild;
  // A later part with no exact values adds only its counts; its floating-point sums are not joined
  // here.
  if (later.n == 0) return;
  if (sums.n == 0) {
    sums.min = later.min;
    sums.max = later.max;
    sums.first = later.first;
  } else {
    sums.min = std::min(sums.min, later.min);
    sums.max = std::max(sums.max, later.max);
    // The moving range across the boundary, from this part's last value to the later part's first.
    sums.ranges += Abs(static_cast<SumInt>(later.first) - sums.last);
  }
  sums.n += later.n;
  sums.sum += later.sum;
  sums.squares += later.squares;
  sums.ranges += later.ranges;
  sums.last = later.last;
}

double MeanOf(const StationSums& sums) {
  // With any wild value, the mean is the floating-point mean over every value, wild ones included.
  if (sums.wild > 0) return sums.loose.sum / static_cast<double>(sums.n + sums.wild);
  return sums.n > 0 ? MeanOfSums(sums.sum, sums.n) : 0.0;
}

std::optional<double> SigmaShortOf(const StationSums& sums) {
  if (sums.n + sums.wild < 2) return std::nullopt;
  if (sums.wild > 0) return sums.loose.ranges / static_cast<double>(sums.n + sums.wild - 1) / kD2;
  // A station's n values give n − 1 moving ranges.
  return Units(static_cast<long double>(sums.ranges), sums.n - 1) / kD2;
}

std::vector<StationSums> SumsByStation(const std::vector<double>& values, const std::vector<std::uint32_t>& stations,
                                       const std::optional<Limit>& limit) {
  std::vector<StationSums> sums;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // stations must hold an ordinal for every value. Ordinals with no values still get an empty
    // StationSums, which FiguresFromSums skips because its n is 0.
    const std::size_t s = stations[i];
    if (sums.size() <= s) sums.resize(s + 1);
    AddToSums(sums[s], values[i], limit);
  }
  return sums;
}

Figures FiguresFromSums(std::string name, bool measurement, const std::vector<StationSums>& stations,
                        const std::optional<Limit>& limit) {
  Figures f;
  f.name = std::move(name);
  f.measurement = measurement;
  f.limit = limit;
  std::int64_t n = 0, ranges = 0, wild = 0;
  SumInt sum = 0, squares = 0, rangeSum = 0;
  for (const StationSums& s : stations) {
    f.outside += static_cast<int>(s.outside);
    wild += s.wild;
    if (s.n == 0) continue;
    // min and max are still in steps here; ExactFigures converts them.
    f.min = n == 0 ? static_cast<double>(s.min) : std::min(f.min, static_cast<double>(s.min));
    f.max = n == 0 ? static_cast<double>(s.max) : std::max(f.max, static_cast<double>(s.max));
    n += s.n;
    sum += s.sum;
    squares += s.squares;
    rangeSum += s.ranges;
    // n − 1 per station, matching ranges that never span two stations.
    ranges += s.n - 1;
  }
  f.count = static_cast<std::size_t>(n + wild);
  // One wild value anywhere sends the whole figure to the floating-point path. count includes the
  // wild values.
  if (wild > 0) {
    LooseFigures(f, stations);
  } else if (n == 0) {
    return f;
  } else {
    ExactFigures(f, n, sum, squares, rangeSum, ranges);
  }
  if (f.limit) {
    // Distance from the mean to the nearer limit; it is negative when the mean lies outside.
    // Example: limit 0..10, mean 6, short-term sigma 0.5 give margin 4 and Cpk 4/1.5 ≈ 2.67.
    const double margin = std::min(f.limit->high - f.mean, f.mean - f.limit->low);
    if (f.sigmaShort && *f.sigmaShort > 0) f.cpk = margin / (3 * *f.sigmaShort);
    if (f.sd > 0) f.ppk = margin / (3 * f.sd);
  }
  return f;
}

}  // namespace kv::records
