// The register of references, kept in the station's SQLite file.
#include "records/station/reference_register.h"

#include <sqlite3.h>

#include <ctime>
#include <memory>

#include "records/model/record_store.h"
#include "records/station/sqlite_store.h"

namespace kv::records {

namespace {

// The file, migrated by the store, then opened for the register's own statements.
class Database {
 public:
  explicit Database(const std::string& path) : path_(path) {
    OpenSqliteStore(path, OpenMode::Write);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("cannot open");
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail("cannot read");
    return statement;
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw StoreError("records database " + path_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "?"));
  }
  int Changes() { return sqlite3_changes(db_); }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::vector<Reference> ListReferences(const std::string& path) {
  Database db(path);
  Statement s(db.Prepare("SELECT serial, due, uncertainty, unit FROM reference ORDER BY serial"), sqlite3_finalize);
  std::vector<Reference> references;
  for (int rc = sqlite3_step(s.get()); rc != SQLITE_DONE; rc = sqlite3_step(s.get())) {
    if (rc != SQLITE_ROW) db.Fail("cannot read the register");
    Reference r;
    r.serial = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    r.due = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
    if (sqlite3_column_type(s.get(), 2) != SQLITE_NULL) r.uncertainty = sqlite3_column_double(s.get(), 2);
    r.unit = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 3));
    references.push_back(std::move(r));
  }
  return references;
}

void AddReference(const std::string& path, const Reference& reference) {
  Database db(path);
  Statement s(db.Prepare("INSERT OR REPLACE INTO reference(serial, due, uncertainty, unit) VALUES(?, ?, ?, ?)"),
              sqlite3_finalize);
  BindText(s.get(), 1, reference.serial);
  BindText(s.get(), 2, reference.due);
  if (reference.uncertainty) sqlite3_bind_double(s.get(), 3, *reference.uncertainty);
  BindText(s.get(), 4, reference.unit);
  if (sqlite3_step(s.get()) != SQLITE_DONE) db.Fail("cannot write the register");
}

bool RemoveReference(const std::string& path, const std::string& serial) {
  Database db(path);
  Statement s(db.Prepare("DELETE FROM reference WHERE serial = ?"), sqlite3_finalize);
  BindText(s.get(), 1, serial);
  if (sqlite3_step(s.get()) != SQLITE_DONE) db.Fail("cannot write the register");
  return db.Changes() > 0;
}

std::optional<std::string> ReferenceRefusal(const std::vector<Reference>& references, const std::string& who,
                                            const std::string& serial, const std::string& today) {
  if (references.empty()) return std::nullopt;  // no register in use
  for (const auto& r : references) {
    if (r.serial != serial) continue;
    // YYYY-MM-DD compares as text in date order.
    if (r.due < today) return "the reference " + who + " was due for calibration on " + r.due;
    return std::nullopt;
  }
  return "the reference " + who + " is not in the station's register of references";
}

std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

}  // namespace kv::records
