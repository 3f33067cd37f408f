// The run rules a station's newest records break.
#include "records/report/station_drift.h"
#include "records/backend/open_record_store.h"

#include <filesystem>
#include <system_error>

namespace kv::records {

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

std::vector<Drift> RecentDriftAt(const std::string& stationFile, const std::string& station, TimePoint now) {
  try {
    std::error_code checked;  // a path that cannot be checked has no drift to show; opening it says why
    if (stationFile.empty() || !std::filesystem::exists(stationFile, checked) || checked) return {};
    const auto store = OpenRecordStore(stationFile, OpenMode::Read);  // a reader: changes nothing
    return RecentDrift(*store, station, now);
  } catch (const StoreError&) {
    return {};
  }
}

std::string DriftText(const Drift& drift) {
  return drift.name + ": " + std::string(Name(drift.rule)) + " (" + std::to_string(drift.records.size()) +
         (drift.records.size() == 1 ? " record" : " records") + ", the newest " + drift.records.back() + ")";
}

}  // namespace kv::records
