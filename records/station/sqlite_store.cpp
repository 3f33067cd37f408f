// The SQLite record store.
#include "records/station/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_map>

#include "records/station/text_lists.h"
#include "records/station/upload_queue.h"
#include "records/station/writer_lock.h"

namespace kv::records {

namespace {

// Each step takes the schema from the version before it to its own number.
constexpr const char* kMigrations[] = {
    // 1: records, their calibration entries and verify measurements. Entries are clustered
    // under their record; rows are 32-byte blobs, the lists compact escaped text.
    "CREATE TABLE schema_version(version INTEGER NOT NULL);"
    "INSERT INTO schema_version VALUES(0);"
    "CREATE TABLE record("
    " rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, started INTEGER NOT NULL, ended INTEGER,"
    " dut TEXT NOT NULL, station TEXT NOT NULL, operator TEXT NOT NULL, gauge TEXT NOT NULL,"
    " software TEXT NOT NULL, device TEXT NOT NULL, firmware TEXT NOT NULL, build TEXT NOT NULL,"
    " version TEXT NOT NULL, outcome INTEGER NOT NULL);"
    "CREATE TABLE entry("
    " rid INTEGER NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT NULL, result INTEGER NOT NULL,"
    " started INTEGER NOT NULL, ended INTEGER, as_found BLOB, as_left BLOB,"
    " inputs TEXT NOT NULL, measured TEXT NOT NULL, messages TEXT NOT NULL,"
    " PRIMARY KEY(rid, seq)) WITHOUT ROWID;"
    "CREATE TABLE measurement("
    " rid INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT NULL, value REAL, low REAL, high REAL,"
    " pass INTEGER NOT NULL, PRIMARY KEY(rid, seq)) WITHOUT ROWID;",
    // 2: the lookups of `list --dut` and of time ranges.
    "CREATE INDEX record_dut ON record(dut, started);"
    "CREATE INDEX record_started ON record(started);",
    // 3: which records the line's database has taken (store and forward); a record without a
    // row here waits for its upload.
    "CREATE TABLE upload(rid INTEGER PRIMARY KEY, uploaded INTEGER NOT NULL);",
    // 4: the records still open, found at each open without reading the whole table; the
    // records the line's database refused for their content (sent again, they would be
    // refused again), with its reason; the file marked as ours for tools that look; and
    // read-only views for people querying the file with sqlite3: ISO times, text enums, hex
    // rows, under the names and columns of the line's database (docs/records-schema.md).
    "CREATE INDEX record_open ON record(rid) WHERE ended IS NULL;"
    "CREATE TABLE upload_refused(rid INTEGER PRIMARY KEY, refused INTEGER NOT NULL, reason TEXT NOT NULL);"
    "PRAGMA application_id = 1264858673;"  // "KV61"
    "CREATE VIEW records AS SELECT r.id,"
    " strftime('%Y-%m-%dT%H:%M:%fZ', r.started / 1000.0, 'unixepoch') AS started,"
    " strftime('%Y-%m-%dT%H:%M:%fZ', r.ended / 1000.0, 'unixepoch') AS ended,"
    " r.dut, r.station, r.operator, r.gauge, r.software, r.device, r.firmware, r.build, r.version,"
    " CASE r.outcome WHEN 0 THEN 'pass' WHEN 1 THEN 'fail' WHEN 2 THEN 'error' WHEN 3 THEN 'interrupted' ELSE 'none' END AS outcome,"
    " strftime('%Y-%m-%dT%H:%M:%fZ', u.uploaded / 1000.0, 'unixepoch') AS uploaded,"
    " f.reason AS upload_refused"
    " FROM record r LEFT JOIN upload u ON u.rid = r.rid LEFT JOIN upload_refused f ON f.rid = r.rid;"
    "CREATE VIEW entries AS SELECT r.id AS record_id, e.seq,"
    " CASE e.kind WHEN 0 THEN 'cc-offset' WHEN 1 THEN 'board-offset' WHEN 2 THEN 'pack-current'"
    " WHEN 3 THEN 'voltage-temperature' ELSE 'restore' END AS kind,"
    " strftime('%Y-%m-%dT%H:%M:%fZ', e.started / 1000.0, 'unixepoch') AS started,"
    " strftime('%Y-%m-%dT%H:%M:%fZ', e.ended / 1000.0, 'unixepoch') AS ended,"
    " CASE e.result WHEN 0 THEN 'done' WHEN 1 THEN 'failed' WHEN 2 THEN 'refused' ELSE 'interrupted' END AS result,"
    " CASE WHEN e.as_found IS NOT NULL THEN lower(hex(e.as_found)) END AS as_found,"
    " CASE WHEN e.as_left IS NOT NULL THEN lower(hex(e.as_left)) END AS as_left, e.inputs, e.measured, e.messages"
    " FROM entry e JOIN record r ON r.rid = e.rid;"
    "CREATE VIEW measurements AS SELECT r.id AS record_id, m.seq, m.name, m.value, m.low, m.high, m.pass"
    " FROM measurement m JOIN record r ON r.rid = m.rid;",
    // 5: the station's register of reference instruments: each one's calibration due date (UTC
    // day, YYYY-MM-DD) and optionally its stated uncertainty.
    "CREATE TABLE reference(serial TEXT PRIMARY KEY, due TEXT NOT NULL, uncertainty REAL, unit TEXT NOT NULL);",
    // 6: the closed records waiting for the line, kept beside the history so that finding the
    // next batch costs the same after a year of records as on the first day. Triggers keep it
    // equal to "closed, neither taken nor refused" whatever writes the file; a record deleted
    // (replaced by a copy) takes its marks with it, so the rid SQLite may give again starts clean.
    "CREATE TABLE upload_waiting(rid INTEGER PRIMARY KEY);"
    "INSERT INTO upload_waiting SELECT r.rid FROM record r WHERE r.ended IS NOT NULL"
    " AND NOT EXISTS (SELECT 1 FROM upload u WHERE u.rid = r.rid)"
    " AND NOT EXISTS (SELECT 1 FROM upload_refused f WHERE f.rid = r.rid);"
    "CREATE TRIGGER upload_waits_on_insert AFTER INSERT ON record WHEN new.ended IS NOT NULL BEGIN"
    " INSERT OR IGNORE INTO upload_waiting SELECT new.rid"
    "  WHERE NOT EXISTS (SELECT 1 FROM upload WHERE rid = new.rid)"
    "  AND NOT EXISTS (SELECT 1 FROM upload_refused WHERE rid = new.rid); END;"
    "CREATE TRIGGER upload_waits_on_close AFTER UPDATE OF ended ON record WHEN new.ended IS NOT NULL BEGIN"
    " INSERT OR IGNORE INTO upload_waiting SELECT new.rid"
    "  WHERE NOT EXISTS (SELECT 1 FROM upload WHERE rid = new.rid)"
    "  AND NOT EXISTS (SELECT 1 FROM upload_refused WHERE rid = new.rid); END;"
    "CREATE TRIGGER upload_marks_go_with_record AFTER DELETE ON record BEGIN"
    " DELETE FROM upload_waiting WHERE rid = old.rid; DELETE FROM upload WHERE rid = old.rid;"
    " DELETE FROM upload_refused WHERE rid = old.rid; END;"
    "CREATE TRIGGER upload_taken AFTER INSERT ON upload BEGIN"
    " DELETE FROM upload_waiting WHERE rid = new.rid; END;"
    "CREATE TRIGGER upload_refusal AFTER INSERT ON upload_refused BEGIN"
    " DELETE FROM upload_waiting WHERE rid = new.rid; END;"
    // A mark removed by hand (to send a record again) puts the record back in the queue.
    "CREATE TRIGGER upload_mark_removed AFTER DELETE ON upload BEGIN"
    " INSERT OR IGNORE INTO upload_waiting SELECT rid FROM record WHERE rid = old.rid AND ended IS NOT NULL"
    "  AND NOT EXISTS (SELECT 1 FROM upload_refused WHERE rid = old.rid); END;"
    "CREATE TRIGGER upload_refusal_removed AFTER DELETE ON upload_refused BEGIN"
    " INSERT OR IGNORE INTO upload_waiting SELECT rid FROM record WHERE rid = old.rid AND ended IS NOT NULL"
    "  AND NOT EXISTS (SELECT 1 FROM upload WHERE rid = old.rid); END;",
    // 7: a station's own records found directly, whatever else the file holds: the drift check
    // at each start reads only the station's recent history.
    "CREATE INDEX record_station ON record(station, started);",
};
constexpr int kMigrationCount = static_cast<int>(std::size(kMigrations));
static_assert(kMigrationCount == kSchemaVersion);

// The connections this process has opened to station files.
std::atomic<int> opens{0};

constexpr int kBusyTimeoutMs = 10000;
constexpr int kOpenRetryMs = 20;

// SQLite answers some lock conflicts at once instead of waiting (two processes setting up a
// new file together): the open is then tried again until the busy timeout.
class Busy : public StoreError {
 public:
  using StoreError::StoreError;
};

bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }
constexpr char kSqliteMagic[] = "SQLite format 3";  // with its NUL: 16 bytes

std::uint32_t BigEndian(const unsigned char* b, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

// Refuses a file that SQLite would take for something else, before SQLite touches it: not
// an SQLite database, or shorter than its own header says.
// Reads the header through the connection's own file handle: opening and closing the file
// beside SQLite would drop every POSIX lock this process holds on it (those of its other
// connections too), and another process could then write under them.
void CheckFileHeader(sqlite3* db, const std::string& path) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return;
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size == 0) return;  // a new database
  unsigned char header[100] = {};
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
      std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0) {
    throw StoreError("records database " + path + ": not an SQLite database (damaged or another file); left as it is");
  }
  std::uint32_t pageSize = BigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  const std::uint32_t pages = BigEndian(header + 28, 4);
  const bool pagesValid = BigEndian(header + 24, 4) == BigEndian(header + 92, 4);
  if (pagesValid && pages > 0 && static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(pages) * pageSize) {
    throw StoreError("records database " + path + ": truncated (" + std::to_string(size) + " of " +
                     std::to_string(static_cast<std::uint64_t>(pages) * pageSize) + " bytes); left as it is");
  }
}

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql, const std::string& path) : path_(&path) {
    if (const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr); rc != SQLITE_OK) {
      const std::string why = sqlite3_errmsg(db);
      if (IsBusy(rc)) throw Busy("records database " + path + ": " + why);
      throw StoreError("records database " + path + ": " + why);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& o) noexcept : stmt_(o.stmt_), path_(o.path_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    path_ = o.path_;
    return *this;
  }

  Statement& Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
    return *this;
  }
  Statement& Bind(std::int64_t v) {
    sqlite3_bind_int64(stmt_, next_++, v);
    return *this;
  }
  Statement& Bind(std::string_view v) {
    sqlite3_bind_text(stmt_, next_++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(const std::optional<Row>& row) {
    if (row) {
      sqlite3_bind_blob(stmt_, next_++, row->data(), static_cast<int>(row->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt_, next_++);
    }
    return *this;
  }
  Statement& Bind(const std::optional<double>& v) {
    if (v) {
      sqlite3_bind_double(stmt_, next_++, *v);
    } else {
      sqlite3_bind_null(stmt_, next_++);
    }
    return *this;
  }
  Statement& BindNullIfZero(std::int64_t v) {
    if (v != 0) return Bind(v);
    sqlite3_bind_null(stmt_, next_++);
    return *this;
  }

  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string why = sqlite3_errmsg(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    if (IsBusy(rc)) throw Busy("records database " + *path_ + ": " + why);
    throw StoreError("records database " + *path_ + ": " + why);
  }
  void Run() {
    while (Step()) {
    }
  }

  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::optional<double> Real(int col) const {
    if (IsNull(col)) return std::nullopt;
    return sqlite3_column_double(stmt_, col);
  }
  std::string_view Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }
  // The row in a 32-byte blob column; false for NULL or a blob of another size.
  bool RowAt(int col, Row& row) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    if (p == nullptr || sqlite3_column_bytes(stmt_, col) != static_cast<int>(row.size())) return false;
    std::memcpy(row.data(), p, row.size());
    return true;
  }
  std::optional<Row> OptionalRow(int col) const {
    Row row{};
    if (!RowAt(col, row)) return std::nullopt;
    return row;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  const std::string* path_ = nullptr;
  int next_ = 1;
};

// The record columns every head query selects, in this order.
constexpr const char* kHeadColumns =
    "r.rid, r.id, r.started, r.ended, r.dut, r.station, r.operator, r.gauge, r.software, r.device, r.firmware, "
    "r.build, r.version, r.outcome";

Outcome OutcomeAt(const Statement& s, int col) {
  const auto v = s.Int(col);
  return v >= 0 && v <= static_cast<int>(Outcome::None) ? static_cast<Outcome>(v) : Outcome::Interrupted;
}

// An id that goes into a JSON string as it is (record ids are UUIDs; anything else goes by
// a statement of its own).
bool PlainId(std::string_view id) {
  return std::ranges::all_of(id, [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

EntryKind KindAt(const Statement& s, int col) {
  return static_cast<EntryKind>(std::clamp<std::int64_t>(s.Int(col), 0, static_cast<int>(EntryKind::Restore)));
}

EntryResult ResultAt(const Statement& s, int col) {
  return static_cast<EntryResult>(std::clamp<std::int64_t>(s.Int(col), 0, static_cast<int>(EntryResult::Interrupted)));
}

// The head columns (kHeadColumns) into a record or its summary, which name them alike; straight
// into their strings.
template <class Head>
void ReadHead(const Statement& s, Head& r) {
  r.id = s.Text(1);
  r.started = s.Int(2);
  r.ended = s.IsNull(3) ? 0 : s.Int(3);
  r.meta.dut = s.Text(4);
  r.meta.station = s.Text(5);
  r.meta.operator_ = s.Text(6);
  r.meta.gauge = s.Text(7);
  r.meta.software = s.Text(8);
  r.identity.device = s.Text(9);
  r.identity.firmware = s.Text(10);
  r.identity.build = s.Text(11);
  r.identity.version = s.Text(12);
  r.outcome = OutcomeAt(s, 13);
}

// " WHERE ..." for a filter, and the values to bind in order.
struct Where {
  std::string sql;
  std::vector<std::string> texts;
  std::vector<std::int64_t> numbers;
  std::vector<bool> isText;
};

Where BuildWhere(const Filter& f) {
  Where w;
  auto add = [&](const char* condition) { w.sql += w.sql.empty() ? " WHERE " : " AND "; w.sql += condition; };
  auto text = [&](const char* condition, const std::string& v) {
    add(condition);
    w.texts.push_back(v);
    w.isText.push_back(true);
  };
  auto number = [&](const char* condition, std::int64_t v) {
    add(condition);
    w.numbers.push_back(v);
    w.isText.push_back(false);
  };
  if (f.dut) text("r.dut = ?", *f.dut);
  if (f.dutPart) text("instr(r.dut, ?) > 0", *f.dutPart);
  if (f.station) text("r.station = ?", *f.station);
  if (f.operator_) text("r.operator = ?", *f.operator_);
  if (f.since) number("r.started >= ?", *f.since);
  if (f.until) number("r.started < ?", *f.until);
  if (f.outcome) number("r.outcome = ?", static_cast<std::int64_t>(*f.outcome));
  return w;
}

void BindWhere(Statement& s, const Where& w) {
  std::size_t t = 0, n = 0;
  for (const bool isText : w.isText) {
    if (isText) {
      s.Bind(w.texts[t++]);
    } else {
      s.Bind(w.numbers[n++]);
    }
  }
}

// The store, and the file's upload queue on the same connection and statements.
class SqliteStore final : public StationStore {
 public:
  SqliteStore(std::string path, OpenMode mode) : path_(std::move(path)), reader_(mode == OpenMode::Read) {
    // A path that cannot be checked (a folder on the way that cannot be searched, a symbolic
    // link loop, a name too long) is the operator's error to hear, not an exception to escape.
    std::error_code checked;
    const bool exists = std::filesystem::exists(path_, checked);
    if (checked) throw StoreError("cannot reach records database " + path_ + ": " + checked.message());
    if (mode != OpenMode::Write && !exists) throw StoreError("no records database at " + path_);
    if (!exists) CreateFolders();
    int rc = SQLITE_OK;
    ++opens;
    if (reader_) {
      rc = sqlite3_open_v2(ReadOnlyUri().c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
    } else {
      const int flags =
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == OpenMode::Write ? SQLITE_OPEN_CREATE : 0);
      rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    }
    if (rc != SQLITE_OK) {
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open records database " + path_ + ": " + why);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    try {
      CheckFileHeader(db_, path_);
      for (int waited = 0;; waited += kOpenRetryMs) {
        try {
          SetUp();
          break;
        } catch (const Busy&) {
          if (waited >= kBusyTimeoutMs) throw;
          std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
        }
      }
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
    CloseInterruptedRecords();
  }

  void SetUp() {
    CheckSchema();
    if (reader_) {
      if (!HasVersionTable()) throw StoreError("records database " + path_ + ": holds no records yet");
      Exec("PRAGMA mmap_size=1073741824");
      return;
    }
    Exec("PRAGMA journal_mode=WAL");
    // Every commit reaches the disk before it returns: an entry is never lost once its
    // row write has gone to the gauge.
    Exec("PRAGMA synchronous=FULL");
    // Reports read the whole file: mapped, its pages are not copied.
    Exec("PRAGMA mmap_size=1073741824");
    Migrate(kSchemaVersion);
  }

  // The file as a read-only URI. While a writer has it open its write-ahead log is there and is
  // read as SQLite always does (a log without its index, left by a crash, is refused rather than
  // given an index of the reader's). Without a log no writer
  // has the file open and everything is in the file itself: it is read as it stands, so that
  // the reader makes no log and no index of its own (owned by its user, they would keep the
  // station's writers out); a writer that changes the file meanwhile is noticed (Unchanged).
  std::string ReadOnlyUri() {
    // SQLite keeps the log beside the file a symlink names: looked for there.
    std::error_code ec;
    const std::string file = std::filesystem::canonical(path_, ec).string();
    if (ec) throw StoreError("cannot open records database " + path_ + ": " + ec.message());
    std::string uri = "file:";
    for (const char c : file) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '%' || c == '?' || c == '#' || byte < 0x20 || byte >= 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        uri += '%';
        uri += kHex[byte >> 4];
        uri += kHex[byte & 15];
      } else {
        uri += c;
      }
    }
    if (std::filesystem::exists(file + "-wal")) {
      if (!std::filesystem::exists(file + "-shm")) {
        throw StoreError("records database " + path_ + ": its write-ahead log " + file +
                         "-wal has no index beside it; a writer's open (nbcal, tessaro, calrec sync) makes it again");
      }
      return uri + "?mode=ro";
    }
    asRead_ = FileStamp();
    if (!asRead_) throw StoreError("cannot open records database " + path_ + ": " + std::strerror(errno));
    return uri + "?immutable=1";
  }

  struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modifiedNs;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> FileStamp() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  // After a read of a file read as it stands: a writer that came meanwhile and wrote into the
  // file may have changed pages under the read, which is then refused.
  void Unchanged() const {
    if (asRead_ && FileStamp() != asRead_) {
      throw StoreError("records database " + path_ + ": a writer changed the file while it was read; read it again");
    }
  }

  // A new file carrying the schema up to `version` only.
  SqliteStore(std::string path, int version) : path_(std::move(path)) {
    ++opens;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      throw StoreError("cannot create " + path_);
    }
    Exec("PRAGMA journal_mode=WAL");
    Migrate(version);
  }

  ~SqliteStore() override {
    writers_.clear();
    statements_.clear();
    sqlite3_close(db_);
  }

  const std::string& Location() const override { return path_; }

  // The record's writer lock is taken before the record exists, so that no one opening the
  // file meanwhile takes the new record for an interrupted one. The head is stored open,
  // whatever it says of its end.
  void CreateRecord(const Record& head) override {
    const auto oneAtATime = Lock();
    auto lock = std::make_unique<RecordWriterLock>(path_, head.id);
    Record open = head;
    open.ended = 0;
    open.outcome = Outcome::Interrupted;
    InsertHead(open);
    writers_[head.id] = std::move(lock);
  }

  void InsertHead(const Record& head) {
    Statement& s = Prepared(
        "INSERT INTO record(id, started, ended, dut, station, operator, gauge, software, device, firmware, build, "
        "version, outcome) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    BindHead(s.Reset(), head).Run();
    rids_[head.id] = sqlite3_last_insert_rowid(db_);
  }

  // A record's changes apply only while it is open: one closed meanwhile as interrupted (its
  // writer taken for gone) is left as it was closed, whole, and the writer is told.
  void UpdateIdentity(const std::string& id, const Identity& identity) override {
    const auto oneAtATime = Lock();
    const std::int64_t rid = WritableRid(id);
    Prepared("UPDATE record SET device=?, firmware=?, build=?, version=? WHERE rid=? AND ended IS NULL")
        .Reset()
        .Bind(identity.device)
        .Bind(identity.firmware)
        .Bind(identity.build)
        .Bind(identity.version)
        .Bind(rid)
        .Run();
    RequireChanged(id);
  }

  void SaveEntry(const std::string& id, const Entry& entry) override {
    const auto oneAtATime = Lock();
    InsertEntry(WritableRid(id), entry, /*openOnly=*/true);
    RequireChanged(id);
  }

  void SaveMeasurement(const std::string& id, const Measurement& m) override {
    const auto oneAtATime = Lock();
    InsertMeasurement(WritableRid(id), m, /*openOnly=*/true);
    RequireChanged(id);
  }

  void CloseRecord(const std::string& id, Outcome outcome, TimePoint ended) override {
    const auto oneAtATime = Lock();
    const std::int64_t rid = WritableRid(id);
    Prepared("UPDATE record SET outcome=?, ended=? WHERE rid=? AND ended IS NULL")
        .Reset()
        .Bind(static_cast<std::int64_t>(outcome))
        .Bind(ended)
        .Bind(rid)
        .Run();
    const bool closed = sqlite3_changes(db_) > 0;
    if (writers_.erase(id) > 0) RemoveRecordWriterLock(path_, id);
    if (!closed) ClosedMeanwhile(id);
  }

 private:
  // The record's rid, its writer lock asserted again first (a lock file removed meanwhile is
  // made again).
  std::int64_t WritableRid(const std::string& id) {
    if (const auto lock = writers_.find(id); lock != writers_.end()) lock->second->Reassert();
    return Rid(id);
  }

  void RequireChanged(const std::string& id) {
    if (sqlite3_changes(db_) == 0) ClosedMeanwhile(id);
  }

  [[noreturn]] void ClosedMeanwhile(const std::string& id) {
    throw StoreError("records database " + path_ + ": record " + id +
                     " is closed already (another process took its writer for gone and closed it as interrupted); "
                     "the change is not stored");
  }

 public:

  void PutRecord(const Record& record) override { PutRecords(std::span<const Record>(&record, 1)); }

  void PutRecords(std::span<const Record> records) override {
    const auto oneAtATime = Lock();
    Exec("BEGIN IMMEDIATE");
    try {
      for (const auto& record : records) Replace(record);
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      for (const auto& record : records) rids_.erase(record.id);
      throw;
    }
  }

 private:
  // Inside a transaction: the record in place of one with its id.
  void Replace(const Record& record) {
    {
      Statement& find = Prepared("SELECT rid FROM record WHERE id=?");
      find.Reset().Bind(record.id);
      if (find.Step()) {
        const std::int64_t old = find.Int(0);
        find.Reset();
        for (const char* sql : {"DELETE FROM entry WHERE rid=?", "DELETE FROM measurement WHERE rid=?",
                                "DELETE FROM record WHERE rid=?"}) {
          Prepared(sql).Reset().Bind(old).Run();
        }
      }
      find.Reset();
      InsertHead(record);
      const std::int64_t rid = rids_.at(record.id);
      for (const auto& e : record.entries) InsertEntry(rid, e);
      for (const auto& m : record.measurements) InsertMeasurement(rid, m);
      // An open record put here has no writer: its lock file, free, lets the next open close it.
      if (record.ended == 0 && !writers_.contains(record.id)) MarkRecordWithoutWriter(path_, record.id);
    }
  }

 public:

  std::vector<RecordSummary> List(const Filter& filter) override {
    const auto oneAtATime = Lock();
    const Where w = BuildWhere(filter);
    std::string sql = std::string("SELECT ") + kHeadColumns +
                      ", (SELECT count(*) FROM entry e WHERE e.rid = r.rid),"
                      " (SELECT count(*) FROM measurement m WHERE m.rid = r.rid) FROM record r" +
                      w.sql + " ORDER BY r.started DESC, r.rid DESC";
    if (filter.limit) sql += " LIMIT ?";
    Statement s(db_, sql.c_str(), path_);
    BindWhere(s, w);
    if (filter.limit) s.Bind(static_cast<std::int64_t>(*filter.limit));
    std::vector<RecordSummary> out;
    while (s.Step()) {
      RecordSummary r;
      ReadHead(s, r);
      r.entries = static_cast<int>(s.Int(14));
      r.measurements = static_cast<int>(s.Int(15));
      out.push_back(std::move(r));
    }
    Unchanged();
    return out;
  }

  std::optional<Record> Load(const std::string& id) override {
    const auto oneAtATime = Lock();
    Statement s(db_, (std::string("SELECT ") + kHeadColumns + " FROM record r WHERE r.id = ?").c_str(), path_);
    s.Bind(id);
    std::optional<Record> record;
    if (s.Step()) ReadRecord(s, record.emplace());
    Unchanged();
    return record;
  }

  // A range of the id index: the ids from the prefix up to the prefix with its last byte raised.
  std::vector<std::string> IdsStartingWith(const std::string& prefix, int limit) override {
    const auto oneAtATime = Lock();
    std::vector<std::string> ids;
    std::string end = prefix;
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
    if (!end.empty()) end.back() = static_cast<char>(end.back() + 1);
    Statement s(db_,
                end.empty() ? "SELECT id FROM record WHERE id >= ? ORDER BY id LIMIT ?"
                            : "SELECT id FROM record WHERE id >= ? AND id < ? ORDER BY id LIMIT ?",
                path_);
    s.Bind(prefix);
    if (!end.empty()) s.Bind(end);
    s.Bind(static_cast<std::int64_t>(limit));
    while (s.Step()) ids.emplace_back(s.Text(0));
    Unchanged();
    return ids;
  }

  void ForEachRecord(const Filter& filter, const std::function<void(const Record&)>& visit) override {
    const auto oneAtATime = Lock();
    const Where w = BuildWhere(filter);
    Statement s(db_, (std::string("SELECT ") + kHeadColumns + " FROM record r" + w.sql + " ORDER BY r.rid").c_str(),
                path_);
    BindWhere(s, w);
    {
      ReadTransaction read(*this);
      while (s.Step()) {
        Record record;
        ReadRecord(s, record);
        visit(record);
      }
    }
    Unchanged();
  }

  void ForEachHead(const Filter& filter, const std::function<void(const RecordFacts&)>& visit) override {
    const auto oneAtATime = Lock();
    const Where w = BuildWhere(filter);
    const std::string sql =
        "SELECT r.id, r.dut, r.station, r.operator, r.started, r.outcome FROM record r" + w.sql + " ORDER BY r.rid";
    Statement s(db_, sql.c_str(), path_);
    BindWhere(s, w);
    while (s.Step()) visit({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4), OutcomeAt(s, 5)});
    Unchanged();
  }

  void ForEachEntry(const Filter& filter, const std::function<void(const EntryFacts&)>& visit) override {
    const auto oneAtATime = Lock();
    Row found{};
    Row left{};
    ForEachChild(filter, "SELECT rid, kind, result, as_found, as_left FROM entry WHERE rid >= ? ORDER BY rid, seq",
                 [&](const Statement& s, const RecordFacts& record) {
                   EntryFacts f;
                   f.record = record;
                   f.kind = static_cast<EntryKind>(std::min<std::int64_t>(s.Int(1), static_cast<int>(EntryKind::Restore)));
                   f.result = static_cast<EntryResult>(
                       std::min<std::int64_t>(s.Int(2), static_cast<int>(EntryResult::Interrupted)));
                   f.asFound = s.RowAt(3, found) ? &found : nullptr;
                   f.asLeft = s.RowAt(4, left) ? &left : nullptr;
                   visit(f);
                 });
  }

  void ForEachMeasurement(const Filter& filter,
                          const std::function<void(const RecordFacts&, const Measurement&)>& visit) override {
    const auto oneAtATime = Lock();
    ForEachChild(filter, "SELECT rid, seq, name, value, low, high, pass FROM measurement WHERE rid >= ? ORDER BY rid, seq",
                 [&](const Statement& s, const RecordFacts& record) {
                   visit(record, {static_cast<int>(s.Int(1)), std::string(s.Text(2)), s.Real(3), s.Real(4), s.Real(5),
                                  s.Int(6) != 0});
                 });
  }

  // One snapshot and one walk in record order: the heads once, beside them only the columns
  // a report needs of the done entries with an as-left row and of the measured values.
  void ForEachReportRow(const Filter& filter, const ReportRows& rows) override {
    const auto oneAtATime = Lock();
    const Where w = BuildWhere(filter);
    Statement heads(db_,
                    ("SELECT r.rid, r.id, r.dut, r.station, r.operator, r.started, r.outcome, r.ended IS NULL "
                     "FROM record r" + w.sql + " ORDER BY r.rid").c_str(),
                    path_);
    BindWhere(heads, w);
    // Beside the done entries' as-left rows, any restore entry: it makes its record a restore.
    ChildCursor entries(db_,
                        ("SELECT rid, kind, as_left FROM entry WHERE rid >= ? AND ((result = " +
                         std::to_string(static_cast<int>(EntryResult::Done)) + " AND as_left IS NOT NULL) OR kind = " +
                         std::to_string(static_cast<int>(EntryKind::Restore)) + ") ORDER BY rid, seq").c_str(),
                        path_);
    ChildCursor measurements(
        db_, "SELECT rid, name, value FROM measurement WHERE rid >= ? AND value IS NOT NULL ORDER BY rid, seq",
        path_);
    ReadTransaction read(*this);
    // The heads' texts are read in place: they stay valid until the heads statement steps on.
    RecordFacts facts;
    // A record's as-left rows wait here until its head, which says whether it is a restore.
    std::vector<std::pair<EntryKind, Row>> adjusted;
    while (heads.Step()) {
      const std::int64_t rid = heads.Int(0);
      facts = {heads.Text(1), heads.Text(2), heads.Text(3), heads.Text(4), heads.Int(5), OutcomeAt(heads, 6)};
      facts.open = heads.Int(7) != 0;
      facts.restore = false;
      adjusted.clear();
      for (bool more = entries.SeekTo(rid); more; more = entries.Next(rid)) {
        const Statement& e = entries.Current();
        const auto kind = static_cast<EntryKind>(std::min<std::int64_t>(e.Int(1), static_cast<int>(EntryKind::Restore)));
        Row left{};
        if (kind == EntryKind::Restore) {
          facts.restore = true;
        } else if (e.RowAt(2, left)) {
          adjusted.emplace_back(kind, left);
        }
      }
      rows.head(facts);
      for (const auto& [kind, left] : adjusted) rows.adjusted(facts, kind, left);
      for (bool more = measurements.SeekTo(rid); more; more = measurements.Next(rid)) {
        rows.measured(facts, measurements.Current().Text(1), *measurements.Current().Real(2));
      }
    }
    read.End();
    Unchanged();
  }

 private:
  // A child table's rows in rid order, read beside the heads (its statement selects rid first,
  // from `rid >= ?` on, in rid order). It steps on while the next head's rows are near and seeks
  // through the primary key when the filter skipped many records, so a walk over a few records
  // of a large file reads only theirs, and a walk over all of them reads each row once.
  class ChildCursor {
   public:
    ChildCursor(sqlite3* db, const char* sql, const std::string& path) : rows_(db, sql, path) {}

    // On the first row of record `rid`; false when it has none.
    bool SeekTo(std::int64_t rid) {
      for (int step = 0; !started_ || (left_ && rows_.Int(0) < rid); ++step) {
        if (!started_ || step == kStepsBeforeSeek) {
          rows_.Reset().Bind(rid);
          started_ = true;
        }
        left_ = rows_.Step();
      }
      return left_ && rows_.Int(0) == rid;
    }
    // On the next row of record `rid`; false past its last.
    bool Next(std::int64_t rid) {
      left_ = rows_.Step();
      return left_ && rows_.Int(0) == rid;
    }
    const Statement& Current() const { return rows_; }

   private:
    // Rows stepped over before a seek is cheaper than stepping on.
    static constexpr int kStepsBeforeSeek = 8;
    Statement rows_;
    bool started_ = false;
    bool left_ = false;
  };

  // The rows of a child table (`childSql` as for ChildCursor) of the records that match
  // `filter`, with each record's texts taken once, not once per row.
  template <typename Visit>
  void ForEachChild(const Filter& filter, const char* childSql, Visit&& visit) {
    const Where w = BuildWhere(filter);
    Statement heads(
        db_, ("SELECT r.rid, r.id, r.dut, r.station, r.operator, r.started, r.outcome FROM record r" + w.sql +
              " ORDER BY r.rid").c_str(),
        path_);
    BindWhere(heads, w);
    ChildCursor children(db_, childSql, path_);
    ReadTransaction read(*this);
    std::string id, dut, station, operator_;
    RecordFacts facts;
    while (heads.Step()) {
      const std::int64_t rid = heads.Int(0);
      bool more = children.SeekTo(rid);
      if (!more) continue;
      id = heads.Text(1);
      dut = heads.Text(2);
      station = heads.Text(3);
      operator_ = heads.Text(4);
      facts = {id, dut, station, operator_, heads.Int(5), OutcomeAt(heads, 6)};
      for (; more; more = children.Next(rid)) visit(children.Current(), facts);
    }
    read.End();
    Unchanged();
  }

  // One snapshot for a query that reads several statements.
  class ReadTransaction {
   public:
    explicit ReadTransaction(SqliteStore& store) : store_(store) { store_.Exec("BEGIN"); }
    ~ReadTransaction() { End(); }
    void End() {
      if (open_) sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr);
      open_ = false;
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

   private:
    SqliteStore& store_;
    bool open_ = true;
  };

  void CreateFolders() {
    const auto folder = std::filesystem::path(path_).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw StoreError("cannot create the folder of records database " + path_ + ": " + ec.message());
  }

  void Exec(const char* sql) {
    char* message = nullptr;
    if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
      const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      if (IsBusy(rc)) throw Busy("records database " + path_ + ": " + why);
      throw StoreError("records database " + path_ + ": " + why);
    }
  }

  Statement& Prepared(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, Statement(db_, sql, path_)).first;
    return it->second;
  }

  // A file with tables but without ours is someone else's: refused before anything is written.
  void CheckSchema() {
    Statement s(db_,
                "SELECT (SELECT count(*) FROM sqlite_master), "
                "(SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_version')",
                path_);
    s.Step();
    const auto objects = s.Int(0);
    const bool ours = s.Int(1) == 1;
    if (objects > 0 && !ours) {
      throw StoreError("records database " + path_ + ": an SQLite database of something else; left as it is");
    }
    if (ours && Version() > kSchemaVersion) NewerSchema(Version());
  }

  [[noreturn]] void NewerSchema(int version) {
    throw StoreError("records database " + path_ + ": schema version " + std::to_string(version) +
                     " is newer than this program knows (" + std::to_string(kSchemaVersion) + "); left as it is");
  }

  int Version() {
    Statement s(db_, "SELECT max(version) FROM schema_version", path_);
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
  }

  bool HasVersionTable() {
    Statement s(db_, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_version'", path_);
    return s.Step() && s.Int(0) == 1;
  }

  // Brings the schema to `target`, one step per transaction, each checked again under the
  // write lock so that two processes opening a new file do not both migrate it.
  void Migrate(int target) {
    // A file already at the schema is only read: opening it takes no write lock, so packs
    // started at the same instant do not queue behind each other's opens.
    if (HasVersionTable()) {
      const int version = Version();
      if (version > kSchemaVersion) NewerSchema(version);
      if (version >= target) return;
    }
    for (;;) {
      Exec("BEGIN IMMEDIATE");
      try {
        const int version = HasVersionTable() ? Version() : 0;
        if (version > kSchemaVersion) NewerSchema(version);
        if (version >= target) {
          Exec("COMMIT");
          return;
        }
        Exec(kMigrations[version]);
        Exec(("UPDATE schema_version SET version = " + std::to_string(version + 1)).c_str());
        // The same number where file-inspecting tools look for it.
        Exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        Exec("COMMIT");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  }

  std::int64_t Rid(const std::string& id) {
    if (auto it = rids_.find(id); it != rids_.end()) return it->second;
    Statement& s = Prepared("SELECT rid FROM record WHERE id=?");
    s.Reset().Bind(id);
    if (!s.Step()) throw StoreError("records database " + path_ + ": no record " + id);
    const std::int64_t rid = s.Int(0);
    s.Reset();
    rids_[id] = rid;
    return rid;
  }

  static Statement& BindHead(Statement& s, const Record& r) {
    return s.Bind(r.id)
        .Bind(r.started)
        .BindNullIfZero(r.ended)
        .Bind(r.meta.dut)
        .Bind(r.meta.station)
        .Bind(r.meta.operator_)
        .Bind(r.meta.gauge)
        .Bind(r.meta.software)
        .Bind(r.identity.device)
        .Bind(r.identity.firmware)
        .Bind(r.identity.build)
        .Bind(r.identity.version)
        .Bind(static_cast<std::int64_t>(r.outcome));
  }

  // `openOnly`: only while the record is open.
  void InsertEntry(std::int64_t rid, const Entry& e, bool openOnly = false) {
    Prepared(openOnly ? "INSERT OR REPLACE INTO entry(rid, seq, kind, result, started, ended, as_found, as_left, "
                        "inputs, measured, messages) SELECT ?,?,?,?,?,?,?,?,?,?,? "
                        "WHERE EXISTS (SELECT 1 FROM record WHERE rid = ?1 AND ended IS NULL)"
                      : "INSERT OR REPLACE INTO entry(rid, seq, kind, result, started, ended, as_found, as_left, "
                        "inputs, measured, messages) VALUES(?,?,?,?,?,?,?,?,?,?,?)")
        .Reset()
        .Bind(rid)
        .Bind(e.seq)
        .Bind(static_cast<std::int64_t>(e.kind))
        .Bind(static_cast<std::int64_t>(e.result))
        .Bind(e.started)
        .BindNullIfZero(e.ended)
        .Bind(e.asFound)
        .Bind(e.asLeft)
        .Bind(EncodeNamedTexts(e.inputs))
        .Bind(EncodeNamedTexts(e.measured))
        .Bind(EncodeMessages(e.messages))
        .Run();
  }

  void InsertMeasurement(std::int64_t rid, const Measurement& m, bool openOnly = false) {
    Prepared(openOnly ? "INSERT OR REPLACE INTO measurement(rid, seq, name, value, low, high, pass) "
                        "SELECT ?,?,?,?,?,?,? WHERE EXISTS (SELECT 1 FROM record WHERE rid = ?1 AND ended IS NULL)"
                      : "INSERT OR REPLACE INTO measurement(rid, seq, name, value, low, high, pass) "
                        "VALUES(?,?,?,?,?,?,?)")
        .Reset()
        .Bind(rid)
        .Bind(m.seq)
        .Bind(m.name)
        .Bind(m.value)
        .Bind(m.low)
        .Bind(m.high)
        .Bind(m.pass ? 1 : 0)
        .Run();
  }

  void ReadRecord(const Statement& head, Record& record) {
    ReadHead(head, record);
    const std::int64_t rid = head.Int(0);
    Statement& e = Prepared((std::string("SELECT ") + kEntryColumns + " FROM entry WHERE rid=? ORDER BY seq").c_str());
    e.Reset().Bind(rid);
    while (e.Step()) record.entries.push_back(ReadEntry(e, 0));
    e.Reset();
    Statement& m =
        Prepared((std::string("SELECT ") + kMeasurementColumns + " FROM measurement WHERE rid=? ORDER BY seq").c_str());
    m.Reset().Bind(rid);
    while (m.Step()) record.measurements.push_back(ReadMeasurement(m, 0));
    m.Reset();
  }

  static constexpr const char* kEntryColumns =
      "seq, kind, result, started, ended, as_found, as_left, inputs, measured, messages";
  static constexpr const char* kMeasurementColumns = "seq, name, value, low, high, pass";

  // An entry from the kEntryColumns starting at `col`.
  static Entry ReadEntry(const Statement& e, int col) {
    Entry entry;
    entry.seq = static_cast<int>(e.Int(col));
    entry.kind = KindAt(e, col + 1);
    entry.result = ResultAt(e, col + 2);
    entry.started = e.Int(col + 3);
    entry.ended = e.IsNull(col + 4) ? 0 : e.Int(col + 4);
    entry.asFound = e.OptionalRow(col + 5);
    entry.asLeft = e.OptionalRow(col + 6);
    entry.inputs = DecodeNamedTexts(e.Text(col + 7));
    entry.measured = DecodeNamedTexts(e.Text(col + 8));
    entry.messages = DecodeMessages(e.Text(col + 9));
    return entry;
  }

  // A measurement from the kMeasurementColumns starting at `col`.
  static Measurement ReadMeasurement(const Statement& m, int col) {
    return {static_cast<int>(m.Int(col)), std::string(m.Text(col + 1)), m.Real(col + 2), m.Real(col + 3),
            m.Real(col + 4), m.Int(col + 5) != 0};
  }

  // The batch of upload_waiting after `after`: `head` for each record's head (kHeadColumns),
  // then `entry` and `measurement` (rid, then kEntryColumns or kMeasurementColumns) with the
  // index of their record among the heads. Returns the heads' rids, in order.
  template <typename Head, typename EntryRow, typename MeasurementRow>
  std::vector<std::int64_t> WalkPending(QueuePosition after, int limit, Head head, EntryRow entry,
                                        MeasurementRow measurement) {
    static constexpr const char* kBatch = "(SELECT rid FROM upload_waiting WHERE rid > ? ORDER BY rid LIMIT ?)";
    static const std::string kHeads =
        std::string("SELECT ") + kHeadColumns + " FROM record r WHERE r.rid IN " + kBatch + " ORDER BY r.rid";
    static const std::string kEntries =
        std::string("SELECT rid, ") + kEntryColumns + " FROM entry WHERE rid IN " + kBatch + " ORDER BY rid, seq";
    static const std::string kMeasurements = std::string("SELECT rid, ") + kMeasurementColumns +
                                             " FROM measurement WHERE rid IN " + kBatch + " ORDER BY rid, seq";
    // A batch without gaps (a backlog, as most are) has its children read in one sweep of the
    // rid range; the children of records in it that do not wait are passed over below.
    static const std::string kEntryRange =
        std::string("SELECT rid, ") + kEntryColumns + " FROM entry WHERE rid > ? AND rid <= ? ORDER BY rid, seq";
    static const std::string kMeasurementRange = std::string("SELECT rid, ") + kMeasurementColumns +
                                                 " FROM measurement WHERE rid > ? AND rid <= ? ORDER BY rid, seq";
    if (after == 0) pendingRids_.clear();
    std::vector<std::int64_t> rids;
    ReadTransaction read(*this);
    const auto walk = [&](const std::string& sql, auto&& visit, std::int64_t second) {
      Statement& s = Prepared(sql.c_str());
      s.Reset().Bind(after).Bind(second);
      while (s.Step()) visit(s);
      s.Reset();
    };
    walk(
        kHeads,
        [&](const Statement& s) {
          rids.push_back(s.Int(0));
          head(s);
        },
        limit);
    if (rids.empty()) return rids;
    // The children come in the heads' rid order: each one's record is found by walking forward.
    const auto children = [&](const auto& visit) {
      std::size_t at = 0;
      return [&, at](const Statement& s) mutable {
        const std::int64_t rid = s.Int(0);
        while (at < rids.size() && rids[at] < rid) ++at;
        if (at < rids.size() && rids[at] == rid) visit(at, s);
      };
    };
    const std::int64_t last = rids.back();
    if (last - after <= 2 * static_cast<std::int64_t>(rids.size())) {
      walk(kEntryRange, children(entry), last);
      walk(kMeasurementRange, children(measurement), last);
    } else {
      walk(kEntries, children(entry), limit);
      walk(kMeasurements, children(measurement), limit);
    }
    return rids;
  }

  // The upload queue: a batch is the first `limit` rids of upload_waiting after a position,
  // read in three walks (heads, entries, measurements) of one snapshot, each in rid order.
 public:
  std::vector<Record> Pending(int limit) override { return PendingAfter(0, limit).records; }

  PendingBatch PendingAfter(QueuePosition after, int limit) override {
    const auto oneAtATime = Lock();
    PendingBatch batch;
    const std::vector<std::int64_t> rids = WalkPending(
        after, limit, [&](const Statement& s) { ReadHead(s, batch.records.emplace_back()); },
        [&](std::size_t at, const Statement& s) { batch.records[at].entries.push_back(ReadEntry(s, 1)); },
        [&](std::size_t at, const Statement& s) { batch.records[at].measurements.push_back(ReadMeasurement(s, 1)); });
    batch.last = rids.empty() ? after : rids.back();
    for (std::size_t i = 0; i < rids.size(); ++i) pendingRids_[batch.records[i].id] = rids[i];
    return batch;
  }

  PendingRows ReadPendingAfter(QueuePosition after, int limit, StoredRowSink& sink) override {
    const auto oneAtATime = Lock();
    PendingRows rows;
    const std::vector<std::int64_t> rids = WalkPending(
        after, limit,
        [&](const Statement& s) {
          const std::string& id = rows.ids.emplace_back(s.Text(1));
          sink.Head({id, s.Int(2), s.IsNull(3) ? 0 : s.Int(3), s.Text(4), s.Text(5), s.Text(6), s.Text(7), s.Text(8),
                     s.Text(9), s.Text(10), s.Text(11), s.Text(12), OutcomeAt(s, 13)});
        },
        [&](std::size_t at, const Statement& s) {
          sink.Entry({rows.ids[at], static_cast<int>(s.Int(1)), KindAt(s, 2), ResultAt(s, 3), s.Int(4),
                      s.IsNull(5) ? 0 : s.Int(5), s.OptionalRow(6), s.OptionalRow(7), s.Text(8), s.Text(9),
                      s.Text(10)});
        },
        [&](std::size_t at, const Statement& s) {
          sink.Measurement(
              {rows.ids[at], static_cast<int>(s.Int(1)), s.Text(2), s.Real(3), s.Real(4), s.Real(5), s.Int(6) != 0});
        });
    rows.last = rids.empty() ? after : rids.back();
    for (std::size_t i = 0; i < rids.size(); ++i) pendingRids_[rows.ids[i]] = rids[i];
    return rows;
  }

  int PendingCount() override {
    const auto oneAtATime = Lock();
    Statement& s = Prepared("SELECT count(*) FROM upload_waiting");
    s.Reset();
    const int count = s.Step() ? static_cast<int>(s.Int(0)) : 0;
    s.Reset();
    return count;
  }

  // A mark lost to a power cut only sends its records again, and the line stores them once:
  // the marks are committed without waiting for the disk, unlike the records themselves. The
  // records read from the queue are marked in one statement by their rids, each checked
  // against its id (a record replaced since waits again and goes again); others by their ids.
  void MarkUploaded(const std::vector<std::string>& ids, TimePoint at) override {
    const auto oneAtATime = Lock();
    std::string known = "[";  // [[rid,"id"],...]
    std::vector<const std::string*> unknown;
    for (const std::string& id : ids) {
      const auto rid = pendingRids_.find(id);
      if (rid == pendingRids_.end() || !PlainId(id)) {
        unknown.push_back(&id);
        continue;
      }
      if (known.size() > 1) known += ',';
      known += '[';
      known += std::to_string(rid->second);
      known += ",\"";
      known += id;
      known += "\"]";
    }
    known += ']';
    Exec("PRAGMA synchronous=NORMAL");
    Exec("BEGIN IMMEDIATE");
    try {
      if (known.size() > 2) {
        Prepared(
            "INSERT OR IGNORE INTO upload(rid, uploaded) SELECT r.rid, ? FROM json_each(?) AS j "
            "JOIN record r ON r.rid = j.value ->> 0 WHERE r.id = j.value ->> 1")
            .Reset()
            .Bind(at)
            .Bind(known)
            .Run();
      }
      Statement& byId = Prepared("INSERT OR IGNORE INTO upload(rid, uploaded) SELECT rid, ? FROM record WHERE id = ?");
      for (const std::string* id : unknown) byId.Reset().Bind(at).Bind(*id).Run();
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
      throw;
    }
    Exec("PRAGMA synchronous=FULL");
    for (const std::string& id : ids) pendingRids_.erase(id);
  }

  void MarkRefused(const std::string& id, const std::string& reason, TimePoint at) override {
    const auto oneAtATime = Lock();
    Prepared("INSERT OR IGNORE INTO upload_refused(rid, refused, reason) SELECT rid, ?, ? FROM record WHERE id = ?")
        .Reset()
        .Bind(at)
        .Bind(reason)
        .Bind(id)
        .Run();
  }

  std::vector<Reference> References() override {
    const auto oneAtATime = Lock();
    Statement& s = Prepared("SELECT serial, due, uncertainty, unit FROM reference ORDER BY serial");
    s.Reset();
    std::vector<Reference> references;
    while (s.Step()) references.push_back({std::string(s.Text(0)), std::string(s.Text(1)), s.Real(2), std::string(s.Text(3))});
    s.Reset();
    return references;
  }

  void PutReference(const Reference& reference) override {
    const auto oneAtATime = Lock();
    Prepared("INSERT OR REPLACE INTO reference(serial, due, uncertainty, unit) VALUES(?, ?, ?, ?)")
        .Reset()
        .Bind(reference.serial)
        .Bind(reference.due)
        .Bind(reference.uncertainty)
        .Bind(reference.unit)
        .Run();
  }

  bool RemoveReference(const std::string& serial) override {
    const auto oneAtATime = Lock();
    Prepared("DELETE FROM reference WHERE serial = ?").Reset().Bind(serial).Run();
    return sqlite3_changes(db_) > 0;
  }

  UploadState ReadUploadState(bool waitingIds) {
    UploadState state;
    if (Version() < 4) return state;  // an older file a reader may not migrate: it has never uploaded
    if (waitingIds) {
      Statement s(db_,
                  "SELECT r.id, EXISTS (SELECT 1 FROM upload_refused f WHERE f.rid = r.rid) FROM record r "
                  "WHERE NOT EXISTS (SELECT 1 FROM upload u WHERE u.rid = r.rid)",
                  path_);
      while (s.Step()) (s.Int(1) != 0 ? state.refused : state.waiting).emplace(s.Text(0));
    }
    Statement count(db_, "SELECT count(*) FROM upload", path_);
    if (count.Step()) state.uploaded = static_cast<int>(count.Int(0));
    Unchanged();
    return state;
  }

 private:
  // Records left open by a process that has ended (killed, crashed, the power cut) are
  // closed as interrupted, at the last time they show, so that they reach the line too.
  void CloseInterruptedRecords() {
    if (sqlite3_db_readonly(db_, "main") == 1) return;
    std::vector<std::pair<std::int64_t, std::string>> open;
    {
      Statement s(db_, "SELECT rid, id FROM record WHERE ended IS NULL", path_);
      while (s.Step()) open.emplace_back(s.Int(0), std::string(s.Text(1)));
    }
    for (const auto& [rid, id] : open) {
      if (RecordWriterAlive(path_, id)) continue;
      Prepared(
          "UPDATE record SET outcome = ?, ended = max(started, coalesce((SELECT max(max(started, coalesce(ended, "
          "started))) FROM entry WHERE entry.rid = record.rid), started)) WHERE rid = ? AND ended IS NULL")
          .Reset()
          .Bind(static_cast<std::int64_t>(Outcome::Interrupted))
          .Bind(rid)
          .Run();
      RemoveRecordWriterLock(path_, id);
    }
  }

  // One caller at a time on the connection and the statements (a visitor may call back in).
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mutex_); }

  std::recursive_mutex mutex_;
  std::string path_;
  bool reader_ = false;
  // A reader's file read as it stands (no write-ahead log): how it was when opened.
  std::optional<Stamp> asRead_;
  sqlite3* db_ = nullptr;
  // The records this store writes, each with its writer lock.
  std::unordered_map<std::string, std::unique_ptr<RecordWriterLock>> writers_;
  std::unordered_map<std::string, Statement> statements_;
  std::unordered_map<std::string, std::int64_t> rids_;
  // The rids of the records the queue has handed out and not yet seen marked.
  std::unordered_map<std::string, std::int64_t> pendingRids_;
};

}  // namespace

std::shared_ptr<StationStore> OpenStationStore(const std::string& path, OpenMode mode) {
  return std::make_shared<SqliteStore>(path, mode);
}

std::unique_ptr<RecordStore> OpenSqliteStore(const std::string& path, OpenMode mode) {
  return std::make_unique<SqliteStore>(path, mode);
}

int StationFileOpens() { return opens.load(); }

void CreateSqliteStoreAtVersion(const std::string& path, int version) { SqliteStore store(path, version); }

std::unique_ptr<UploadQueue> OpenUploadQueue(const std::string& stationRecords) {
  return std::make_unique<SqliteStore>(stationRecords, OpenMode::Existing);
}

UploadState ReadUploadState(const std::string& stationRecords, bool waitingIds) {
  return SqliteStore(stationRecords, OpenMode::Read).ReadUploadState(waitingIds);
}

}  // namespace kv::records
