// The bench's outcome rule: each kind of calibration by its last attempt, every measurement, and
// a run that did neither is no judgement at all.
#include "records/model/outcome_rule.h"

#include <gtest/gtest.h>

namespace kv::records {
namespace {

// Only kind and result are set; the rule under test judges entries by these two.
Entry Attempt(EntryKind kind, EntryResult result) {
  Entry entry;
  entry.kind = kind;
  entry.result = result;
  return entry;
}

TEST(OutcomeRule, EachKindCountsByItsLastAttempt) {
  constexpr auto kCc = EntryKind::CcOffset;
  constexpr auto kPack = EntryKind::PackCurrent;
  constexpr auto kDone = EntryResult::Done;
  constexpr auto kRefused = EntryResult::Refused;
  constexpr auto kFailed = EntryResult::Failed;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<bool> measurements;  // pass or fail, in order
    Outcome outcome;
  };
  // The last case passes because only the last pack-current attempt counts, even with a CC attempt
  // between the refusal and the retry.
  const Case cases[] = {
      {"nothing calibrated or verified", {}, {}, Outcome::None},
      {"verified only", {}, {true, true}, Outcome::Pass},
      {"a verify failed", {}, {true, false}, Outcome::Fail},
      {"refused, then done", {Attempt(kCc, kRefused), Attempt(kCc, kDone)}, {}, Outcome::Pass},
      {"done, then failed", {Attempt(kCc, kDone), Attempt(kCc, kFailed)}, {}, Outcome::Fail},
      {"one kind done, another failed", {Attempt(kCc, kDone), Attempt(kPack, kFailed)}, {}, Outcome::Fail},
      {"an attempt that never ended", {Attempt(kPack, EntryResult::Interrupted)}, {}, Outcome::Fail},
      {"every kind done, a verify failed", {Attempt(kCc, kDone), Attempt(kPack, kDone)}, {false}, Outcome::Fail},
      {"a refusal of one kind retried after another kind",
       {Attempt(kPack, kRefused), Attempt(kCc, kDone), Attempt(kPack, kDone)},
       {true},
       Outcome::Pass},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, since the loop's expectations are otherwise alike.
    SCOPED_TRACE(c.name);
    std::vector<Measurement> measurements;
    // The value 1.0 lies inside the limits 0.0 and 2.0 in every case, so the expected outcome
    // follows the pass flag alone.
    for (const bool pass : c.measurements) measurements.push_back({0, "voltage", 1.0, 0.0, 2.0, pass});
    EXPECT_EQ(JudgeRun(c.entries, measurements), c.outcome);
  }
}

}  // namespace
}  // namespace kv::records
