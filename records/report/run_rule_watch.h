// The run rules of one individuals chart read as its values come, one at a time, keeping only
// each rule's last window: what CheckRunRules finds in a whole series, for a series too long to
// hold (a year of one station's values on the line).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/report/run_rules.h"

namespace kv::records {

class RunRuleWatch {
 public:
  // The chart's centre line and sigma; a sigma of 0 or less breaks nothing.
  RunRuleWatch(double centre, double sigma);

  // The next value in time order, with the tag the caller knows its point by.
  void Add(double value, std::uint32_t tag);

  // Of one rule: its separate breaks, and the tags of the points of the newest of them (the one
  // whose first point is the latest), oldest first.
  struct Found {
    int breaks = 0;
    std::vector<std::uint32_t> newest;
  };
  // By rule, in RunRule order.
  std::array<Found, 4> Result() const;

 private:
  // One rule on one side of the centre line.
  struct Side {
    std::uint32_t beyond = 0;          // the window's bits, the newest lowest
    std::uint32_t count = 0;           // of them set
    bool open = false;                 // a break is open
    std::size_t openEnd = 0;           // one past the last window that broke the rule
    int breaks = 0;
    std::size_t newestFirst = 0;       // the first point of the newest break
    std::size_t lastPoint = 0;         // the newest point of it
    std::vector<std::uint32_t> points;  // of the newest break
  };

  double centre_;
  double sigma_;
  std::size_t seen_ = 0;
  std::array<std::uint32_t, 8> tags_{};  // the last eight values' tags, by index modulo 8
  std::array<std::array<Side, 2>, 4> sides_{};
};

}  // namespace kv::records
