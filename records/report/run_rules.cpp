// The run rules of an individuals chart.
#include "records/report/run_rules.h"

#include <algorithm>
#include <cmath>

namespace kv::records {

std::string_view Name(RunRule rule) {
  switch (rule) {
    case RunRule::BeyondThreeSigma: return "beyond-3-sigma";
    case RunRule::TwoOfThreeBeyondTwo: return "2-of-3-beyond-2-sigma";
    case RunRule::FourOfFiveBeyondOne: return "4-of-5-beyond-1-sigma";
    case RunRule::EightOnOneSide: return "8-on-one-side";
  }
  return "?";
}

// For 1, 3, 2 the moving ranges are 2 and 1, their average is 1.5, and 1.5 / 1.128 ≈ 1.33.
std::optional<double> ShortTermSigma(std::span<const double> values) {
  if (values.size() < 2) return std::nullopt;
  double sum = 0;
  for (std::size_t i = 1; i < values.size(); ++i) sum += std::fabs(values[i] - values[i - 1]);
  return sum / static_cast<double>(values.size() - 1) / kD2;
}

std::vector<RunRuleBreak> CheckRunRules(std::span<const double> values, double centre, double sigma) {
  std::vector<RunRuleBreak> breaks;
  // Written as !(sigma > 0) so that a NaN sigma also returns nothing.
  if (!(sigma > 0)) return breaks;
  for (const RunRuleWindow& w : kRunRuleWindows) {
    if (values.size() < w.window) continue;
    // The vector is reused for both sides; the loop below overwrites each entry.
    std::vector<char> beyond(values.size());
    for (const int side : {1, -1}) {
      // Which points lie beyond the rule's distance on this side; the windows slide over them.
      for (std::size_t i = 0; i < values.size(); ++i) {
        const double distance = side * (values[i] - centre);
        beyond[i] = w.sigmas > 0 ? distance > w.sigmas * sigma : distance > 0;
      }
      // open equal to breaks.size() means no break is open on this side yet. Breaks pushed for
      // earlier rules or sides sit below that index.
      std::size_t open = breaks.size();  // the break the windows before joined, if any
      std::size_t openEnd = 0;           // one past the last window that broke the rule
      std::size_t count = 0;
      // The first window-1 flags are summed here; each pass then adds the window's newest flag and
      // drops the one just before `start`.
      for (std::size_t i = 0; i + 1 < w.window; ++i) count += beyond[i] != 0 ? 1U : 0U;
      for (std::size_t start = 0; start + w.window <= values.size(); ++start) {
        count += beyond[start + w.window - 1] != 0 ? 1U : 0U;
        if (start > 0) count -= beyond[start - 1] != 0 ? 1U : 0U;
        if (count < w.count) continue;
        // An overlapping window joins the open break, and a window starting at or past openEnd
        // begins a new one.
        if (open == breaks.size() || start >= openEnd) {
          open = breaks.size();
          breaks.push_back({w.rule, {}});
        }
        auto& points = breaks[open].points;
        for (std::size_t i = start; i < start + w.window; ++i) {
          if (beyond[i] != 0 && (points.empty() || points.back() < i)) points.push_back(i);
        }
        openEnd = start + w.window;
      }
    }
  }
  // Each side's breaks are pushed in order, so sorting by first point merges the above and below
  // breaks of each rule.
  std::stable_sort(breaks.begin(), breaks.end(), [](const RunRuleBreak& a, const RunRuleBreak& b) {
    return a.rule != b.rule ? a.rule < b.rule : a.points.front() < b.points.front();
  });
  return breaks;
}

}  // namespace kv::records
