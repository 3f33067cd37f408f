// The run rules a station's newest records break.
#include "records/station_drift.h"

namespace kv::records {

// With no records listed for the station this returns nothing without building a report; otherwise
// the report spans kDriftHistoryMs before `now`, and a drift is kept only when its last time is at
// or after the start of the last summary listed.
std::vector<Drift> RecentDrift(RecordStore& store, const std::string& station, TimePoint now) {
  Filter newest;
  newest.station = station;
  newest.limit = kRecentRecords;
  const std::vector<RecordSummary> recent = store.List(newest);
  if (recent.empty()) return {};
  Filter history;
  history.station = station;
  history.since = now - kDriftHistoryMs;
  std::vector<Drift> out;
  for (Drift& d : BuildReport(store, history, GroupBy::None, {}).drift) {
    if (d.last >= recent.back().started) out.push_back(std::move(d));
  }
  return out;
}

std::string DriftText(const Drift& drift) {
  // One record reads "1 record", two read "2 records".
  return drift.name + ": " + std::string(Name(drift.rule)) + " (" + std::to_string(drift.records.size()) +
         (drift.records.size() == 1 ? " record" : " records") + ", the newest " + drift.records.back() + ")";
}

}  // namespace kv::records
