// The run rules of an individuals chart, each against a small series made to break it (or
// to come one point short), with the centre line at 0 and sigma 1.
#include <gtest/gtest.h>

#include <vector>

#include "records/report/run_rules.h"

namespace kv::records {
namespace {

struct Expected {
  RunRule rule;
  std::vector<std::size_t> points;
  bool operator==(const Expected&) const = default;
};

std::vector<Expected> Breaks(const std::vector<double>& values, double sigma = 1) {
  std::vector<Expected> out;
  for (const auto& b : CheckRunRules(values, 0, sigma)) out.push_back({b.rule, b.points});
  return out;
}

TEST(RunRules, EachRuleBreaksExactlyWhereItsPatternIs) {
  const std::vector<double> eightUp(8, 0.5);
  const std::vector<double> tenUp(10, 0.5);
  const struct {
    const char* what;
    std::vector<double> values;
    std::vector<Expected> breaks;
  } cases[] = {
      {"in control", {0.5, -0.5, 1.2, -1.1, 0.3, -0.2, 2.1, -0.4}, {}},
      {"one beyond 3 sigma, either side", {0, 3.5, 0, -3.2}, {{RunRule::BeyondThreeSigma, {1}},
                                                              {RunRule::BeyondThreeSigma, {3}}}},
      {"2 of 3 beyond 2 sigma on one side", {0, 2.5, -0.1, 2.2}, {{RunRule::TwoOfThreeBeyondTwo, {1, 3}}}},
      {"2 beyond 2 sigma on opposite sides", {2.5, -2.5, 0}, {}},
      {"4 of 5 beyond 1 sigma on one side", {1.5, 1.5, 0, 1.5, 1.5}, {{RunRule::FourOfFiveBeyondOne, {0, 1, 3, 4}}}},
      {"3 of 5 beyond 1 sigma", {1.5, 1.5, 0, 1.5, -0.5}, {}},
      {"8 in a row on one side", eightUp, {{RunRule::EightOnOneSide, {0, 1, 2, 3, 4, 5, 6, 7}}}},
      {"7 in a row", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, -0.5}, {}},
      {"a longer run is one break", tenUp, {{RunRule::EightOnOneSide, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Breaks(c.values), c.breaks) << c.what;
  EXPECT_EQ(Breaks({0, 9, 9, 9}, 0), std::vector<Expected>{}) << "no sigma, no chart";
}

TEST(RunRules, ShortTermSigmaIsTheAverageMovingRangeOverD2) {
  EXPECT_EQ(ShortTermSigma(std::vector<double>{4}), std::nullopt);
  EXPECT_DOUBLE_EQ(*ShortTermSigma(std::vector<double>{1, 3, 2, 6}), (2.0 + 1.0 + 4.0) / 3 / 1.128);
  // A slow drift has a small short-term sigma beside a large overall one.
  EXPECT_DOUBLE_EQ(*ShortTermSigma(std::vector<double>{0, 1, 2, 3, 4, 5}), 1 / 1.128);
}

}  // namespace
}  // namespace kv::records
