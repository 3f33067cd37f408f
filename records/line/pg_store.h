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
  // error, none. Returns how many were new. Needs only INSERT on the record tables and a
  // session's own temporary tables (TEMPORARY on the database).
  int PutNewRecords(std::span<const Record> records);
  // The same for the batch's COPY rows (the uploader's way): each table's rows go by COPY into a
  // temporary table of this session, then by INSERT ... ON CONFLICT DO NOTHING into the line's,
  // so that a record the line has already (sent again after a cut between the server's commit
  // and the station's mark) is skipped with its parts, and the rest are stored.
  int PutNewRows(const CopyRows& rows);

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
  // Makes this session's staging tables, or empties those a failed batch left, in the batch's
  // transaction.
  void PrepareStaging();

  std::string location_;  // for the report's walk, which opens connections of its own
  const std::atomic<bool>* stop_ = nullptr;
  PgConnection db_;
  // This session's staging tables: not made yet, empty (each commit empties them), or holding
  // the rows of a batch that failed, whose place in them a new batch must not take.
  enum class Staging { None, Empty, Left } staging_ = Staging::None;
};

}  // namespace kv::records
