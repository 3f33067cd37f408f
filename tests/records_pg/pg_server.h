// PostgreSQL servers for tests: the cluster the CTest fixture started, a cluster of a test's own,
// and a scratch database with the records schema and roles on either.
#pragma once

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace kv::test {

// A running server: a superuser connection URL (trusted on loopback) and its port.
struct PgServer {
  std::string url;   // postgresql://postgres@127.0.0.1:PORT/postgres
  std::string port;
  // The same server's URL for `user` on `database` (no password: it comes from PGPASSFILE).
  std::string UrlFor(const std::string& user, const std::string& database) const;
};

// The server the CTest fixture started (KV_PG_STATE names its state file). Run by hand, a test
// binary starts one for itself, stopped when the process ends. Null with `skipReason` set when
// no server can be had here (the server binaries are missing).
const PgServer* SharedPgServer(std::string& skipReason);

// Declares `server`, the shared server, in a test; skips the test when there is none.
#define REQUIRE_SERVER(server)                                          \
  std::string skipReason_;                                              \
  const ::kv::test::PgServer* server = ::kv::test::SharedPgServer(skipReason_); \
  if (server == nullptr) GTEST_SKIP() << skipReason_

// A cluster of a test's own, for tests that stop and start the server.
class PrivatePgCluster {
 public:
  PrivatePgCluster();
  ~PrivatePgCluster();
  PrivatePgCluster(const PrivatePgCluster&) = delete;
  PrivatePgCluster& operator=(const PrivatePgCluster&) = delete;

  // Null with `skipReason()` set when no server could be started.
  const PgServer* server() const { return running_ ? &server_ : nullptr; }
  const std::string& skipReason() const { return skipReason_; }
  void Halt();    // stops the server, keeping its data
  void Resume();  // starts it again on the same port

 private:
  TempDir folder_{"kv_pg_state_"};
  std::string state_;
  PgServer server_;
  bool running_ = false;
  std::string skipReason_;
};

// A database of the test's own on `server`, with the calrec schema created and the shipped roles
// SQL applied, and two login roles: a station (which may write as the stations the tests name:
// st, st-N and st-0N for N up to 20) and a quality engineer. Their passwords are in a
// password file that PGPASSFILE names for as long as the database lives. Dropped at the end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const PgServer& server);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string AdminUrl() const { return server_.UrlFor("postgres", name_); }
  std::string StationUrl() const { return server_.UrlFor(station_, name_); }
  std::string QualityUrl() const { return server_.UrlFor(quality_, name_); }
  const std::string& stationUser() const { return station_; }
  // Runs SQL as the superuser on this database.
  void Admin(const std::string& sql) const;
  // The first column of the first row of `sql`, run as the superuser.
  std::string AdminValue(const std::string& sql) const;
  // The server process of the station's connection once it waits on a lock (within 30 s); 0 when
  // none came to wait.
  long StationBackendWaitingOnALock() const;

 private:
  const PgServer& server_;
  std::string name_;
  std::string station_;
  std::string quality_;
  TempDir folder_{"kv_pg_pass_"};
};

// A random lower-case hex name piece, for databases and roles that must not collide between
// tests running at once on one server.
std::string UniqueSuffix();

// The text of a file in the source tree (relative to its root).
std::string SourceFile(const std::string& relative);

}  // namespace kv::test
