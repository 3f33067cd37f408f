// The run rules of an individuals control chart: the signs that a process has moved before its
// values leave the limits. Each rule is read against the chart's centre line and its sigma
// (the short-term one, from the average moving range).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kv::records {

enum class RunRule {
  BeyondThreeSigma,         // one point beyond 3σ
  TwoOfThreeBeyondTwo,      // 2 of 3 in a row beyond 2σ on one side
  FourOfFiveBeyondOne,      // 4 of 5 in a row beyond 1σ on one side
  EightOnOneSide,           // 8 in a row on one side of the centre line
};

// "beyond-3-sigma", "2-of-3-beyond-2-sigma", "4-of-5-beyond-1-sigma", "8-on-one-side".
std::string_view Name(RunRule rule);

// Each rule as "at least `count` of `window` points in a row beyond `sigmas` sigma on one side"
// (0: on that side of the centre line at all), in RunRule order.
struct RunRuleWindow {
  RunRule rule;
  std::size_t count;
  std::size_t window;
  double sigmas;
};
inline constexpr RunRuleWindow kRunRuleWindows[] = {
    {RunRule::BeyondThreeSigma, 1, 1, 3},
    {RunRule::TwoOfThreeBeyondTwo, 2, 3, 2},
    {RunRule::FourOfFiveBeyondOne, 4, 5, 1},
    {RunRule::EightOnOneSide, 8, 8, 0},
};

// d2 for moving ranges of two: the short-term sigma is the average moving range over it.
inline constexpr double kD2 = 1.128;

// The short-term sigma of values in time order: the average of |x[i] - x[i-1]| over d2;
// nothing below two values.
std::optional<double> ShortTermSigma(std::span<const double> values);

// One stretch of the chart where a rule is broken: the points (indices into the values) that
// break it, oldest first. Overlapping windows of one rule make one break.
struct RunRuleBreak {
  RunRule rule = RunRule::BeyondThreeSigma;
  std::vector<std::size_t> points;
};

// Every break of the four rules in `values` (time order), by rule, then by first point. A sigma
// of 0 or less breaks nothing.
std::vector<RunRuleBreak> CheckRunRules(std::span<const double> values, double centre, double sigma);

}  // namespace kv::records
