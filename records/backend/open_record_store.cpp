// The back end for a location.
#include "records/backend/open_record_store.h"

#include <cstdlib>

#include "records/model/record_location.h"
#include "records/station/sqlite_store.h"
#ifdef KV_RECORDS_POSTGRESQL
#include "records/line/pg_connection.h"
#include "records/line/pg_store.h"
#endif

namespace kv::records {

namespace {

// An empty location is what DefaultRecordsPath returns when neither XDG_DATA_HOME nor HOME is set,
// hence the hint about HOME.
void RefuseNoLocation(const std::string& location) {
  if (location.empty()) throw StoreError("no records database: give --records PATH (HOME is not set)");
}

[[noreturn]] void RefuseLineDatabase() {
  throw StoreError("records database: a line database (PostgreSQL) cannot be written by a front end or read "
                   "without libpq; give a station file");
}

}  // namespace

// A line location falls through to the refusal for Write in every build, and for any mode without
// libpq. RefuseLineDatabase never returns, so a line location never reaches the SQLite opener.
std::unique_ptr<RecordStore> OpenRecordStore(const std::string& location, OpenMode mode) {
  RefuseNoLocation(location);
  if (IsLineDatabaseLocation(location)) {
#ifdef KV_RECORDS_POSTGRESQL
    if (mode != OpenMode::Write) return std::make_unique<PgRecordStore>(location);
#endif
    RefuseLineDatabase();
  }
  return OpenSqliteStore(location, mode);
}

std::shared_ptr<StationStore> OpenStationFile(const std::string& location) {
  RefuseNoLocation(location);
  if (IsLineDatabaseLocation(location)) RefuseLineDatabase();
  return OpenStationStore(location, OpenMode::Write);
}

std::string DefaultRecordsPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it starts with '/'; an empty or relative value falls back to
  // HOME.
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/kv61730cal/records.sqlite";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/share/kv61730cal/records.sqlite";
  return {};
}

std::string PrintableLocation(const std::string& location) {
#ifdef KV_RECORDS_POSTGRESQL
  return MaskPassword(location);
#else
  return location;  // a line database's URL is refused without libpq, so none is shown
#endif
}

}  // namespace kv::records
