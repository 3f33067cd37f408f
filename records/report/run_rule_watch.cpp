// The run rules read value by value.
#include "records/report/run_rule_watch.h"

namespace kv::records {

RunRuleWatch::RunRuleWatch(double centre, double sigma) : centre_(centre), sigma_(sigma) {}

// The tag is kept before the sigma check so that tags_ stays in step with seen_; with eight slots
// and no window longer than eight, every point of the current window still has its tag.
void RunRuleWatch::Add(double value, std::uint32_t tag) {
  const std::size_t i = seen_++;
  tags_[i % tags_.size()] = tag;
  if (!(sigma_ > 0)) return;
  for (std::size_t rule = 0; rule < sides_.size(); ++rule) {
    const RunRuleWindow& w = kRunRuleWindows[rule];
    // The low `window` bits hold the window: for a window of 5 the mask is 0b11111.
    const std::uint32_t mask = (1U << w.window) - 1;
    for (std::size_t s = 0; s < 2; ++s) {
      Side& side = sides_[rule][s];
      const double distance = s == 0 ? value - centre_ : centre_ - value;
      const bool beyond = w.sigmas > 0 ? distance > w.sigmas * sigma_ : distance > 0;
      // Bit window-1 is the oldest point, which the shift below drops; for a window of 1 it is the
      // previous value.
      side.count -= side.beyond >> (w.window - 1) & 1U;  // the value leaving the window
      side.beyond = ((side.beyond << 1) | (beyond ? 1U : 0U)) & mask;
      side.count += beyond ? 1U : 0U;
      // A break needs a full window, so the first window-1 values never break, and then at least
      // `count` of its points beyond.
      if (i + 1 < w.window || side.count < w.count) continue;
      // The window that ends with this value breaks the rule.
      const std::size_t start = i + 1 - w.window;
      // A window that starts before openEnd overlaps the last breaking window and joins its break.
      // Otherwise a new break opens and the older points are dropped, since only the newest
      // break's points are kept.
      const bool opens = !side.open || start >= side.openEnd;
      if (opens) {
        side.open = true;
        ++side.breaks;
        side.points.clear();
      }
      // Bit k is point i-k, so this walks oldest first. Points up to lastPoint came from
      // overlapping windows and are not added again. For 2-of-3, if points 4 and 5 break at i=5
      // and point 6 breaks at i=6, that window starts at 4, before openEnd 6, and only point 6 is
      // added.
      for (std::size_t k = w.window; k-- > 0;) {
        const std::size_t at = i - k;
        if ((side.beyond >> k & 1U) == 0 || (!side.points.empty() && side.lastPoint >= at)) continue;
        if (side.points.empty()) side.newestFirst = at;
        side.points.push_back(tags_[at % tags_.size()]);
        side.lastPoint = at;
      }
      side.openEnd = start + w.window;
    }
  }
}

std::array<RunRuleWatch::Found, 4> RunRuleWatch::Result() const {
  std::array<Found, 4> found;
  for (std::size_t rule = 0; rule < sides_.size(); ++rule) {
    const auto& [above, below] = sides_[rule];
    found[rule].breaks = above.breaks + below.breaks;
    // A point lies on one side only, so the two sides' newest breaks never start together.
    const Side* newest = above.breaks == 0                         ? &below
                         : below.breaks == 0                       ? &above
                         : above.newestFirst > below.newestFirst ? &above
                                                                   : &below;
    found[rule].newest = newest->points;
  }
  return found;
}

}  // namespace kv::records
