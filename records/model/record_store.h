// Where records are kept: the store interface every back end implements.
//
// A station writes its records to an SQLite file (records/station/sqlite_store.h); the line's
// database implements the same interface (records/line/pg_store.h: reads for `calrec --records
// URL`, and PutRecord for an upload that is idempotent by record id). OpenRecordStore
// (records/backend/open_record_store.h) picks the back end by location.
//
// Writes are durable when they return: a front end relies on SaveEntry having reached the
// disk before it lets a row write go to the gauge. Every failure is a StoreError whose text
// names the location.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/model/record.h"
#include "records/model/station_sums.h"

namespace kv::records {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which records a query takes; every part that is set must match. Times are the record's
// start: since <= started < until.
struct Filter {
  std::optional<std::string> dut;
  std::optional<std::string> dutPart;  // DUTs that contain this text, as typed (no wildcards)
  std::optional<std::string> station;
  std::optional<std::string> operator_;
  std::optional<TimePoint> since;
  std::optional<TimePoint> until;
  std::optional<Outcome> outcome;
  std::optional<int> limit;  // List only: at most this many, newest first
};

// The parts of a record that group and filter report figures, valid during one callback.
struct RecordFacts {
  std::string_view id;
  std::string_view dut;
  std::string_view station;
  std::string_view operator_;
  TimePoint started = 0;
  Outcome outcome = Outcome::Interrupted;
  bool open = false;     // not closed yet: `ended` is empty
  bool restore = false;  // a restore of another record's as-found row (an entry of kind restore)
};

// A whole record's facts, valid while the record lives.
RecordFacts FactsOf(const Record& record);

// One calibration entry as a report reads it, valid during one callback.
struct EntryFacts {
  RecordFacts record;
  EntryKind kind = EntryKind::CcOffset;
  EntryResult result = EntryResult::Interrupted;
  const Row* asFound = nullptr;  // null: none
  const Row* asLeft = nullptr;
};

// What a report reads of the records a filter takes, each call valid during itself: every
// record's facts, the as-left row of each done entry that has one (in record order, then
// entry order), and each measured value (likewise). A record's facts come before its rows.
struct ReportRows {
  std::function<void(const RecordFacts&)> head;
  std::function<void(const RecordFacts&, EntryKind, const Row& asLeft)> adjusted;
  std::function<void(const RecordFacts&, std::string_view name, double value)> measured;
};

// Who the line's database took a record from and when, as the server stamped it.
struct Receipt {
  std::string by;    // the login that uploaded it (`received_by`)
  TimePoint at = 0;  // `received`
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // The path or address, as messages name it.
  virtual const std::string& Location() const = 0;

  // Writing, in the order a run makes them. CreateRecord stores the head (id, started,
  // meta, identity) with outcome `interrupted`; CloseRecord sets the outcome and `ended`.
  virtual void CreateRecord(const Record& head) = 0;
  virtual void UpdateIdentity(const std::string& id, const Identity& identity) = 0;
  // Inserts or replaces the entry with this seq.
  virtual void SaveEntry(const std::string& id, const Entry& entry) = 0;
  virtual void SaveMeasurement(const std::string& id, const Measurement& measurement) = 0;
  virtual void CloseRecord(const std::string& id, Outcome outcome, TimePoint ended) = 0;
  // Stores a whole record, replacing one with the same id (uploads and copies).
  virtual void PutRecord(const Record& record) = 0;
  // Many at once; a store may make them one transaction.
  virtual void PutRecords(std::span<const Record> records) {
    for (const auto& r : records) PutRecord(r);
  }

  // Reading. List is newest first; the ForEach calls go oldest first.
  virtual std::vector<RecordSummary> List(const Filter& filter) = 0;
  virtual std::optional<Record> Load(const std::string& id) = 0;
  // The ids that start with `prefix`, in id order, at most `limit`.
  virtual std::vector<std::string> IdsStartingWith(const std::string& prefix, int limit);
  virtual void ForEachRecord(const Filter& filter, const std::function<void(const Record&)>& visit) = 0;
  virtual void ForEachHead(const Filter& filter, const std::function<void(const RecordFacts&)>& visit) = 0;
  virtual void ForEachEntry(const Filter& filter, const std::function<void(const EntryFacts&)>& visit) = 0;
  virtual void ForEachMeasurement(const Filter& filter,
                                  const std::function<void(const RecordFacts&, const Measurement&)>& visit) = 0;
  // The report's rows; a store may read them in one walk of fewer columns than the above.
  virtual void ForEachReportRow(const Filter& filter, const ReportRows& rows);
  // What the store keeps summed for the records of `filter` (its station, since and until only):
  // the figures' sums and the records counted per station and day of every day from since's to
  // until's (whole days, those at the ends too), and the newest start within the window itself,
  // read in one snapshot. None when the store keeps no sums (a station's file).
  virtual std::optional<KeptDaySums> KeptSums(const Filter& filter);
  // The receipts of those of `ids` that have one, by id; a station's file has none.
  virtual std::map<std::string, Receipt> Receipts(const std::vector<std::string>& ids);
};

// A writer's open (Write, Existing) brings the file up to date: it is migrated to this build's
// schema and the records of writers that died are closed as interrupted. A reader's (Read)
// changes nothing and leaves nothing behind: the file is opened read-only, without its
// write-ahead log or index being made when no writer has them, so a file the reader may only
// read can be read.
enum class OpenMode {
  Write,     // a front end recording: created with its folders when missing
  Existing,  // calrec sync and the upload queue: a missing database is an error
  Read,      // calrec's queries and the views: read only; a missing database is an error
};

}  // namespace kv::records
