// The store interface's reads that a back end may do better, made from its other reads.
#include "records/model/record_store.h"

#include <algorithm>


namespace kv::records {

std::vector<std::string> RecordStore::IdsStartingWith(const std::string& prefix, int limit) {
  std::vector<std::string> ids;
  // Walks every head with an empty filter and keeps the matches, then sorts and cuts to limit, so
  // a single prefix lookup reads all records.
  ForEachHead({}, [&](const RecordFacts& r) {
    if (r.id.starts_with(prefix)) ids.emplace_back(r.id);
  });
  std::sort(ids.begin(), ids.end());
  if (ids.size() > static_cast<std::size_t>(limit)) ids.resize(static_cast<std::size_t>(limit));
  return ids;
}

RecordFacts FactsOf(const Record& record) {
  // The views point into the record's strings, so these facts must not outlive the record.
  RecordFacts facts{record.id, record.meta.dut, record.meta.station, record.meta.operator_, record.started,
                    record.outcome};
  facts.open = record.ended == 0;
  facts.restore = std::ranges::any_of(record.entries, [](const Entry& e) { return e.kind == EntryKind::Restore; });
  return facts;
}

void RecordStore::ForEachReportRow(const Filter& filter, const ReportRows& rows) {
  ForEachRecord(filter, [&](const Record& record) {
    const RecordFacts facts = FactsOf(record);
    rows.head(facts);
    for (const Entry& e : record.entries) {
      // Entries that are not done or have no as-left row give no adjusted row, and a measurement
      // without a value gives no measured row. Each record still gives its head.
      if (e.result == EntryResult::Done && e.asLeft) rows.adjusted(facts, e.kind, *e.asLeft);
    }
    for (const Measurement& m : record.measurements) {
      if (m.value) rows.measured(facts, m.name, *m.value);
    }
  });
}

// The default keeps no sums, which tells a caller to sum from the records themselves.
std::optional<KeptDaySums> RecordStore::KeptSums(const Filter&) { return std::nullopt; }

std::map<std::string, Receipt> RecordStore::Receipts(const std::vector<std::string>&) { return {}; }

}  // namespace kv::records
