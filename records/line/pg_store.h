// The line's PostgreSQL database as a record store: every read `calrec` makes (list, show,
// export, report) answers from it as from a station's file, and whole records are added to it
// idempotently by id, a batch per transaction (the uploader's way in).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "records/line/pg_connection.h"
#include "records/line/pg_copy_rows.h"
#include "records/model/record_store.h"

namespace kv::records {

class PgRecordStore : public RecordStore {
 public:
  // Connects to the database at `location` (see PgConnection) and checks its schema version.
  // `stop` as for PgConnection.
  explicit PgRecordStore(const std::string& location, const std::atomic<bool>* stop = nullptr);

  const std::string& Location() const override { return db_.printableLocation(); }

  // A line database is written by uploads of whole records only; these refuse with a StoreError.
  void CreateRecord(const Record& head) override;
  void UpdateIdentity(const std::string& id, const Identity& identity) override;
  void SaveEntry(const std::string& id, const Entry& entry) override;
  void SaveMeasurement(const std::string& id, const Measurement& measurement) override;
  void CloseRecord(const std::string& id, Outcome outcome, TimePoint ended) override;
  // Store the records whose ids are not there yet (a stored record never changes).
  void PutRecord(const Record& record) override;
  void PutRecords(std::span<const Record> records) override;

  // Stores every record whose id is not there yet, in one transaction: all of them or, on an
  // error, none. Returns how many were new. Needs only INSERT on the record tables.
  int PutNewRecords(std::span<const Record> records);
  // Stores the records of `rows` by COPY in one transaction, or nothing and false when one of
  // them is there already (PutNewRecords then stores the others).
  bool CopyNewRecords(const CopyRows& rows);

  std::vector<RecordSummary> List(const Filter& filter) override;
  std::optional<Record> Load(const std::string& id) override;
  std::vector<std::string> IdsStartingWith(const std::string& prefix, int limit) override;
  void ForEachRecord(const Filter& filter, const std::function<void(const Record&)>& visit) override;
  void ForEachHead(const Filter& filter, const std::function<void(const RecordFacts&)>& visit) override;
  void ForEachEntry(const Filter& filter, const std::function<void(const EntryFacts&)>& visit) override;
  void ForEachMeasurement(const Filter& filter,
                          const std::function<void(const RecordFacts&, const Measurement&)>& visit) override;
  void ForEachReportRow(const Filter& filter, const ReportRows& rows) override;
  std::optional<KeptDaySums> KeptSums(const Filter& filter) override;
  std::map<std::string, Receipt> Receipts(const std::vector<std::string>& ids) override;

 private:
  [[noreturn]] void RefuseWrite() const;
  // PutNewRecords by INSERT statements that skip the ids already there.
  int InsertNewRecords(std::span<const Record> records);

  std::string location_;  // for the report's walk, which opens connections of its own
  const std::atomic<bool>* stop_ = nullptr;
  PgConnection db_;
};

}  // namespace kv::records
