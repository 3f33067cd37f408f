// The station's SQLite file as an upload queue: closed records without an `upload` row wait.
#include <sqlite3.h>

#include <set>

#include "records/sqlite_store.h"
#include "records/uploader.h"

namespace kv::records {

namespace {

// Whole records are read through a read-only store and everything else through this queue's own
// read-write connection: a record waits while it has an end time and no upload row carries its
// rid.
class SqliteUploadQueue final : public UploadQueue {
 public:
  explicit SqliteUploadQueue(const std::string& path)
      // The store checks and migrates the file (the upload table comes with the schema) and
      // loads whole records; this connection reads and writes the marks.
      : store_(OpenSqliteStore(path, OpenMode::ReadOnly)), path_(path) {
    // sqlite3_open_v2 can hand back a handle even when it fails, and its message says why; a null
    // handle means none could be allocated, and closing null does nothing.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("cannot open records database " + path + ": " + why);
    }
    // While another connection holds the file's write lock, statements retry for up to ten seconds
    // before they fail busy.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  ~SqliteUploadQueue() override { sqlite3_close(db_); }
  SqliteUploadQueue(const SqliteUploadQueue&) = delete;
  SqliteUploadQueue& operator=(const SqliteUploadQueue&) = delete;

  // Ids come in rid order and each is then loaded whole; an id the store does not load is skipped,
  // so fewer than `limit` records can come back.
  std::vector<Record> Pending(int limit) override {
    std::vector<std::string> ids;
    Query(
        "SELECT r.id FROM record r WHERE r.ended IS NOT NULL AND NOT EXISTS (SELECT 1 FROM upload u WHERE u.rid = "
        "r.rid) ORDER BY r.rid LIMIT ?",
        [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, limit); },
        [&](sqlite3_stmt* s) { ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    std::vector<Record> records;
    records.reserve(ids.size());
    for (const std::string& id : ids) {
      if (auto record = store_->Load(id)) records.push_back(std::move(*record));
    }
    return records;
  }

  int PendingCount() override {
    int count = 0;
    Query(
        "SELECT count(*) FROM record r WHERE r.ended IS NOT NULL AND NOT EXISTS (SELECT 1 FROM upload u WHERE "
        "u.rid = r.rid)",
        [](sqlite3_stmt*) {}, [&](sqlite3_stmt* s) { count = sqlite3_column_int(s, 0); });
    return count;
  }

  // BEGIN IMMEDIATE takes the write lock before the first insert, so the batch is marked as a
  // whole or, after any error, rolled back with the error rethrown; an id with no record matches
  // no row and inserts nothing.
  void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) override {
    Exec("BEGIN IMMEDIATE");
    try {
      for (const std::string& id : ids) {
        Query("INSERT OR IGNORE INTO upload(rid, uploaded) SELECT rid, ? FROM record WHERE id = ?",
              [&](sqlite3_stmt* s) {
                sqlite3_bind_int64(s, 1, at);
                sqlite3_bind_text(s, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
              },
              [](sqlite3_stmt*) {});
      }
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Unlike Pending, open records count among those waiting; uploaded is the number of upload rows.
  UploadState State() {
    UploadState state;
    Query("SELECT r.id FROM record r WHERE NOT EXISTS (SELECT 1 FROM upload u WHERE u.rid = r.rid)",
          [](sqlite3_stmt*) {},
          [&](sqlite3_stmt* s) { state.waiting.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    Query("SELECT count(*) FROM upload", [](sqlite3_stmt*) {},
          [&](sqlite3_stmt* s) { state.uploaded = sqlite3_column_int(s, 0); });
    return state;
  }

 private:
  static constexpr int kBusyTimeoutMs = 10000;

  [[noreturn]] void Fail() const {
    throw StoreError("records database " + path_ + ": " + sqlite3_errmsg(db_));
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }

  // Steps until the statement ends, handing each row to `row`; any end but SQLITE_DONE throws
  // StoreError once the statement is finalized.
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

  std::unique_ptr<RecordStore> store_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<UploadQueue> OpenUploadQueue(const std::string& stationRecords) {
  return std::make_unique<SqliteUploadQueue>(stationRecords);
}

UploadState ReadUploadState(const std::string& stationRecords) { return SqliteUploadQueue(stationRecords).State(); }

}  // namespace kv::records
