// Drift caught at the station: before the next pack, the run rules that the station's most
// recent records break against its own history, so that a bench that has moved is checked
// before it calibrates more packs, not at the quality review. A station reads its own file: it
// may only insert into the line's database.
#pragma once

#include <string>
#include <vector>

#include "records/model/record_store.h"
#include "records/report/report.h"

namespace kv::records {

// The history a check reads, and how many of the newest records count as recent (the longest
// rule's window).
inline constexpr TimePoint kDriftHistoryMs = 90LL * 24 * 3600 * 1000;
inline constexpr int kRecentRecords = 8;

// The rules broken over the station's records of the last 90 days before `now` in which one of
// its 8 newest records takes part. Nothing for a station without records; throws StoreError.
std::vector<Drift> RecentDrift(RecordStore& store, const std::string& station, TimePoint now);

// The same for the station file at `stationFile`, opened read-only; nothing when it does not exist yet or
// cannot be read (opening it to record says why).
std::vector<Drift> RecentDriftAt(const std::string& stationFile, const std::string& station, TimePoint now);

// "Coulomb Counter Offset: 8-on-one-side (8 records, the newest ID)": one warning, as a
// front end shows it.
std::string DriftText(const Drift& drift);

}  // namespace kv::records
