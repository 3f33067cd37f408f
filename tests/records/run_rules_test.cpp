// The run rules of an individuals chart, each against a small series made to break it (or
// to come one point short), with the centre line at 0 and sigma 1.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "records/report/run_rule_watch.h"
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

// The watch that reads a series value by value finds what the whole series shows: each rule's
// breaks, and the points of its newest one. Series that wander (steps and runs between quiet
// stretches) break every rule many times over, with overlapping and adjacent stretches.
TEST(RunRules, TheWatchReadingValueByValueFindsWhatTheWholeSeriesShows) {
  for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    std::uniform_int_distribution<int> shift(-3, 3);
    std::vector<double> values;
    double level = 0;
    for (int i = 0; i < 3000; ++i) {
      if (i % 37 == 0) level = shift(random) * 0.8;
      values.push_back(level + noise(random));
    }
    values.resize(values.size() - seed);  // series ending inside a window
    const double centre = 0.1 * seed, sigma = 1.2;
    const auto whole = CheckRunRules(values, centre, sigma);
    RunRuleWatch watch(centre, sigma);
    for (std::size_t i = 0; i < values.size(); ++i) watch.Add(values[i], static_cast<std::uint32_t>(i) * 3);
    const auto found = watch.Result();
    for (std::size_t rule = 0; rule < found.size(); ++rule) {
      std::vector<std::vector<std::size_t>> breaks;
      for (const auto& b : whole) {
        if (static_cast<std::size_t>(b.rule) == rule) breaks.push_back(b.points);
      }
      ASSERT_GT(breaks.size(), 1U) << "rule " << rule << " should break here more than once";
      EXPECT_EQ(found[rule].breaks, static_cast<int>(breaks.size())) << "rule " << rule;
      std::vector<std::uint32_t> tags;
      for (const std::size_t p : breaks.back()) tags.push_back(static_cast<std::uint32_t>(p) * 3);
      EXPECT_EQ(found[rule].newest, tags) << "rule " << rule;
    }
  }
  RunRuleWatch flat(0, 0);
  for (const double v : {0.0, 9.0, 9.0, 9.0}) flat.Add(v, 0);
  for (const auto& rule : flat.Result()) EXPECT_EQ(rule.breaks, 0) << "no sigma, no chart";
}

}  // namespace
}  // namespace kv::records
