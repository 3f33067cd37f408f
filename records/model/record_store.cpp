// The store interface's reads that a back end may do better, made from its other reads.
#include "records/model/record_store.h"

#include <algorithm>


namespace kv::records {

std::vector<std::string> RecordStore::IdsStartingWith(const std::string& prefix, int limit) {
  std::vector<std::string> ids;
  ForEachHead({}, [&](const RecordFacts& r) {
    if (r.id.starts_with(prefix)) ids.emplace_back(r.id);
  });
  std::sort(ids.begin(), ids.end());
  if (ids.size() > static_cast<std::size_t>(limit)) ids.resize(static_cast<std::size_t>(limit));
  return ids;
}

void RecordStore::ForEachReportRow(const Filter& filter, const ReportRows& rows) {
  ForEachHead(filter, rows.head);
  ForEachEntry(filter, [&](const EntryFacts& e) {
    if (e.result == EntryResult::Done && e.asLeft != nullptr) rows.adjusted(e.record, e.kind, *e.asLeft);
  });
  ForEachMeasurement(filter, [&](const RecordFacts& r, const Measurement& m) {
    if (m.value) rows.measured(r, m.name, *m.value);
  });
}

std::map<std::string, Receipt> RecordStore::Receipts(const std::vector<std::string>&) { return {}; }

}  // namespace kv::records
