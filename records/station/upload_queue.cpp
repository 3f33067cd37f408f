// The station's SQLite file as an upload queue: closed records without an `upload` row wait.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "records/station/sqlite_store.h"
#include "records/station/text_lists.h"
#include "records/station/upload_queue.h"

namespace kv::records {

namespace {

// Works over two connections: store_ from OpenSqliteStore, and its own db_ for the queue's reads
// and marks.
class SqliteUploadQueue final : public UploadQueue {
 public:
  explicit SqliteUploadQueue(const std::string& path)
      // The store checks and migrates the file (the upload table comes with the schema); this
      // connection reads the waiting records and writes the marks.
      : store_(OpenSqliteStore(path, OpenMode::ReadOnly)), path_(path) {
    // SQLITE_OPEN_NOMUTEX puts the connection in multi-thread mode, so callers must not use it
    // from two threads at once; on failure SQLite may still return a handle, which is closed, and
    // a null one means it could not be allocated.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("cannot open records database " + path + ": " + why);
    }
    // Writers on other connections hold locks briefly; this waits up to 10 s for them instead of
    // failing with SQLITE_BUSY at once.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  ~SqliteUploadQueue() override { sqlite3_close(db_); }
  SqliteUploadQueue(const SqliteUploadQueue&) = delete;
  SqliteUploadQueue& operator=(const SqliteUploadQueue&) = delete;

  // A batch in three queries (heads, entries, measurements of the same records), read in one
  // snapshot: loading record by record would cost more than sending them.
  std::vector<Record> Pending(int limit) override {
    std::vector<Record> records;
    std::unordered_map<std::int64_t, std::size_t> byRid;
    // The three queries run in one read transaction, so each re-evaluation of kPendingRids with
    // the same limit sees the same records and every entry or measurement row finds its record in
    // byRid.
    Exec("BEGIN");
    try {
      // Pending means ended, not uploaded and not refused, lowest rid first; in SQLite a negative
      // limit removes the bound.
      constexpr const char* kPendingRids =
          "SELECT r.rid FROM record r WHERE r.ended IS NOT NULL AND NOT EXISTS (SELECT 1 FROM upload u WHERE u.rid = "
          "r.rid) AND NOT EXISTS (SELECT 1 FROM upload_refused f WHERE f.rid = r.rid) ORDER BY r.rid LIMIT ?1";
      Query((std::string("SELECT rid, id, started, ended, dut, station, operator, gauge, software, device, firmware, "
                         "build, version, outcome FROM record WHERE rid IN (") +
             kPendingRids + ") ORDER BY rid")
                .c_str(),
            [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, limit); },
            [&](sqlite3_stmt* s) {
              Record r;
              r.id = Text(s, 1);
              r.started = sqlite3_column_int64(s, 2);
              r.ended = sqlite3_column_int64(s, 3);
              r.meta = {Text(s, 4), Text(s, 5), Text(s, 6), Text(s, 7), Text(s, 8)};
              r.identity = {Text(s, 9), Text(s, 10), Text(s, 11), Text(s, 12)};
              // Stored values outside the enum's range are pinned to its ends: 9 reads as 3, -1 as
              // 0.
              r.outcome = static_cast<Outcome>(std::clamp(sqlite3_column_int(s, 13), 0, 3));
              // Heads arrive ordered by rid, so records keep rid order and byRid maps each rid to
              // its index.
              byRid[sqlite3_column_int64(s, 0)] = records.size();
              records.push_back(std::move(r));
            });
      Query((std::string("SELECT rid, seq, kind, result, started, ended, as_found, as_left, inputs, measured, messages "
                         "FROM entry WHERE rid IN (") +
             kPendingRids + ") ORDER BY rid, seq")
                .c_str(),
            [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, limit); },
            [&](sqlite3_stmt* s) {
              Entry e;
              e.seq = sqlite3_column_int(s, 1);
              e.kind = static_cast<EntryKind>(std::clamp(sqlite3_column_int(s, 2), 0, 4));
              e.result = static_cast<EntryResult>(std::clamp(sqlite3_column_int(s, 3), 0, 3));
              e.started = sqlite3_column_int64(s, 4);
              e.ended = sqlite3_column_int64(s, 5);
              // RowAt yields an empty optional unless the blob is exactly the size of a Row.
              e.asFound = RowAt(s, 6);
              e.asLeft = RowAt(s, 7);
              e.inputs = DecodeNamedTexts(Text(s, 8));
              e.measured = DecodeNamedTexts(Text(s, 9));
              e.messages = DecodeMessages(Text(s, 10));
              // at() throws if a rid has no head; the catch below rolls back and rethrows it.
              records[byRid.at(sqlite3_column_int64(s, 0))].entries.push_back(std::move(e));
            });
      Query((std::string("SELECT rid, seq, name, value, low, high, pass FROM measurement WHERE rid IN (") +
             kPendingRids + ") ORDER BY rid, seq")
                .c_str(),
            [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, limit); },
            [&](sqlite3_stmt* s) {
              records[byRid.at(sqlite3_column_int64(s, 0))].measurements.push_back(
                  {sqlite3_column_int(s, 1), Text(s, 2), Real(s, 3), Real(s, 4), Real(s, 5),
                   sqlite3_column_int(s, 6) != 0});
            });
      Exec("COMMIT");
    } catch (...) {
      // The rollback's own result is ignored so the original exception is what propagates.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    return records;
  }

  // Same conditions as Pending, without a limit and outside any transaction.
  int PendingCount() override {
    int count = 0;
    Query(
        "SELECT count(*) FROM record r WHERE r.ended IS NOT NULL AND NOT EXISTS (SELECT 1 FROM upload u WHERE "
        "u.rid = r.rid) AND NOT EXISTS (SELECT 1 FROM upload_refused f WHERE f.rid = r.rid)",
        [](sqlite3_stmt*) {}, [&](sqlite3_stmt* s) { count = sqlite3_column_int(s, 0); });
    return count;
  }

  void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) override {
    // IMMEDIATE takes the write lock up front, so the whole batch is marked together or not at
    // all.
    Exec("BEGIN IMMEDIATE");
    sqlite3_stmt* mark = nullptr;
    try {
      // An id that matches no record inserts nothing and raises no error; the statement is
      // prepared once and reset for each id.
      if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO upload(rid, uploaded) SELECT rid, ?1 FROM record WHERE id = ?2",
                             -1, &mark, nullptr) != SQLITE_OK) {
        Fail();
      }
      for (const std::string& id : ids) {
        sqlite3_reset(mark);
        sqlite3_bind_int64(mark, 1, at);
        sqlite3_bind_text(mark, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(mark) != SQLITE_DONE) Fail();
      }
      sqlite3_finalize(mark);
      Exec("COMMIT");
    } catch (...) {
      sqlite3_finalize(mark);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // A single statement in autocommit; a refused record leaves Pending and PendingCount, and an
  // unknown id is a silent no-op.
  void MarkRefused(const std::string& id, const std::string& reason, TimePoint at) override {
    Query("INSERT OR IGNORE INTO upload_refused(rid, refused, reason) SELECT rid, ?1, ?2 FROM record WHERE id = ?3",
          [&](sqlite3_stmt* s) {
            sqlite3_bind_int64(s, 1, at);
            sqlite3_bind_text(s, 2, reason.data(), static_cast<int>(reason.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
          },
          [](sqlite3_stmt*) {});
  }

  // With waitingIds, every record without an upload row, ended or not, goes into refused or
  // waiting; the uploaded count is read either way.
  UploadState State(bool waitingIds) {
    UploadState state;
    if (waitingIds) {
      Query("SELECT r.id, EXISTS (SELECT 1 FROM upload_refused f WHERE f.rid = r.rid) FROM record r "
            "WHERE NOT EXISTS (SELECT 1 FROM upload u WHERE u.rid = r.rid)",
            [](sqlite3_stmt*) {},
            [&](sqlite3_stmt* s) {
              (sqlite3_column_int(s, 1) != 0 ? state.refused : state.waiting)
                  .emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            });
    }
    Query("SELECT count(*) FROM upload", [](sqlite3_stmt*) {},
          [&](sqlite3_stmt* s) { state.uploaded = sqlite3_column_int(s, 0); });
    return state;
  }

 private:
  static constexpr int kBusyTimeoutMs = 10000;

  // A NULL column reads as empty; the length comes from sqlite3_column_bytes, so embedded NUL
  // bytes are kept.
  static std::string Text(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
  }
  // NULL stays distinct from 0.0, so a missing bound is not read as a bound of zero.
  static std::optional<double> Real(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(s, column);
  }
  static std::optional<Row> RowAt(sqlite3_stmt* s, int column) {
    const void* bytes = sqlite3_column_blob(s, column);
    Row row{};
    if (bytes == nullptr || sqlite3_column_bytes(s, column) != static_cast<int>(row.size())) return std::nullopt;
    std::memcpy(row.data(), bytes, row.size());
    return row;
  }

  // The message uses db_'s most recent error, so it must be called before another call on db_
  // replaces it.
  [[noreturn]] void Fail() const {
    throw StoreError("records database " + path_ + ": " + sqlite3_errmsg(db_));
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }

  // Calls row once per result row; the statement is finalized before any step error is raised.
  template <typename Bind, typename Row>
  void Query(const char* sql, Bind bind, Row row) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail();
    bind(s);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) row(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) Fail();
  }

  // Kept open for the queue's lifetime; db_ is closed in the destructor body, before store_ is
  // released.
  std::unique_ptr<RecordStore> store_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<UploadQueue> OpenUploadQueue(const std::string& stationRecords) {
  return std::make_unique<SqliteUploadQueue>(stationRecords);
}

// Opens both connections for this one read and closes them when the temporary queue is destroyed.
UploadState ReadUploadState(const std::string& stationRecords, bool waitingIds) {
  return SqliteUploadQueue(stationRecords).State(waitingIds);
}

}  // namespace kv::records
