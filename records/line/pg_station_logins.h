// Which station each login of the line's database may write records as (`calrec db allow`,
// `disallow`, `logins`). The database refuses a record of any other station from that login.
#pragma once

#include <string>
#include <vector>

#include "records/line/pg_connection.h"

namespace kv::records {

struct StationLogin {
  std::string login;
  std::string station;
};

// Lets `login` (a role on the server) write records of `station`; nothing when it may already.
// Throws StoreError when the server has no such role, PgError for the server's refusals.
void AllowStationLogin(PgConnection& db, const std::string& login, const std::string& station);

// Takes the station from the login again; false when it did not have it.
bool DisallowStationLogin(PgConnection& db, const std::string& login, const std::string& station);

// Every login and station it may write as, by login and station.
std::vector<StationLogin> StationLogins(PgConnection& db);

}  // namespace kv::records
