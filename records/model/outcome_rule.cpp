// The bench's outcome rule.
#include "records/model/outcome_rule.h"

#include <algorithm>
#include <map>

namespace kv::records {

bool CalibrationFailed(const std::vector<Entry>& entries) {
  // A later attempt of a kind overwrites the earlier one, so a refused CcOffset followed by a done
  // one counts as done. Empty entries give no kind and so no failure.
  std::map<EntryKind, EntryResult> last;
  for (const Entry& entry : entries) last[entry.kind] = entry.result;
  return std::any_of(last.begin(), last.end(), [](const auto& kind) { return kind.second != EntryResult::Done; });
}

Outcome JudgeRun(const std::vector<Entry>& entries, const std::vector<Measurement>& measurements) {
  // A run with entries but no measurements is judged on its entries alone, because all_of over
  // nothing is true.
  if (entries.empty() && measurements.empty()) return Outcome::None;
  const bool allPassed =
      std::all_of(measurements.begin(), measurements.end(), [](const Measurement& m) { return m.pass; });
  return !CalibrationFailed(entries) && allPassed ? Outcome::Pass : Outcome::Fail;
}

}  // namespace kv::records
