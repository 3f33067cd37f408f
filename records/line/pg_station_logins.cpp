// The logins' stations on the line's database.
#include "records/line/pg_station_logins.h"

#include "records/line/pg_schema.h"

namespace kv::records {

void AllowStationLogin(PgConnection& db, const std::string& login, const std::string& station) {
  // Each of these calls checks the schema first, so a database without exactly the current schema
  // throws StoreError before any table is touched.
  RequireCurrentPgSchema(db);
  // A role missing from pg_roles gives zero rows, and the grant is refused before any row is
  // written.
  if (db.Exec("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", {login}).rows() == 0) {
    throw StoreError(db.printableLocation() + ": the server has no login " + login + " (createuser makes it)");
  }
  // ON CONFLICT DO NOTHING makes a conflicting grant, such as one already held, a no-op instead of
  // an error.
  db.Exec("INSERT INTO calrec.station_logins (login, station) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          {login, station});
}

bool DisallowStationLogin(PgConnection& db, const std::string& login, const std::string& station) {
  RequireCurrentPgSchema(db);
  // The count of deleted rows decides the result: zero means the pair was not granted.
  return db.Exec("DELETE FROM calrec.station_logins WHERE login = $1 AND station = $2", {login, station})
             .affected() > 0;
}

std::vector<StationLogin> StationLogins(PgConnection& db) {
  RequireCurrentPgSchema(db);
  const PgResult r = db.Exec("SELECT login, station FROM calrec.station_logins ORDER BY login, station");
  std::vector<StationLogin> out;
  out.reserve(static_cast<std::size_t>(r.rows()));
  // Column 0 is the login and column 1 the station, as the SELECT names them.
  for (int row = 0; row < r.rows(); ++row) out.push_back({std::string(r.text(row, 0)), std::string(r.text(row, 1))});
  return out;
}

}  // namespace kv::records
