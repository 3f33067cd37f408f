// PostgreSQL servers for tests, started and stopped with scripts/pg-cluster.
#include "pg_server.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <chrono>
#include <thread>
#include <random>
#include <sstream>
#include <stdexcept>

#include "records/line/pg_connection.h"
#include "records/line/pg_schema.h"

namespace kv::test {

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives empty text, which ReadState
// then reports as naming no server.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Finds the first line starting with `key=` and returns the rest of it: with key "port", the line
// "port=5433" gives "5433". A missing key gives empty text.
std::string StateValue(const std::string& state, const std::string& key) {
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// Runs scripts/pg-cluster; its failures (with the server's log) go to the test's output.
bool RunClusterScript(const std::string& command, const std::string& state) {
  // The script path and the state path are each wrapped in single quotes; success means the script
  // exited with status 0.
  const std::string line = "'" KV_PG_CLUSTER_SCRIPT "' " + command + " '" + state + "'";
  return std::system(line.c_str()) == 0;
}

// Reads a state file: the server, or the reason there is none.
bool ReadState(const std::string& path, PgServer& server, std::string& skipReason) {
  const std::string state = ReadFile(path);
  // A `skip` line wins over any url in the same state, so the caller gets a reason rather than a
  // server.
  skipReason = StateValue(state, "skip");
  if (!skipReason.empty()) return false;
  server.url = StateValue(state, "url");
  server.port = StateValue(state, "port");
  if (server.url.empty()) {
    skipReason = "no PostgreSQL server: " + path + " names none (did the cluster fixture fail?)";
    return false;
  }
  return true;
}

// A cluster for a test binary run by hand, outside CTest's fixture; stopped at exit.
struct OwnCluster {
  // Members initialise in declaration order: the folder, then the state path inside it, then the
  // start that writes that state. The destructor runs stop even if start failed.
  TempDir folder{"kv_pg_state_"};
  std::string state = folder.root() + "cluster.state";
  bool started = RunClusterScript("start", state);
  ~OwnCluster() { RunClusterScript("stop", state); }
};

// The password file every scratch database adds its login roles to; PGPASSFILE names it.
class PassFile {
 public:
  // Overwrites any PGPASSFILE already set, so connections opened afterwards read this file.
  PassFile() { setenv("PGPASSFILE", path_.c_str(), 1); }
  void Add(const std::string& port, const std::string& database, const std::string& user,
           const std::string& password) {
    // Serialises appends from scratch databases created at the same time on different threads.
    std::lock_guard lock(mutex_);
    std::ofstream(path_, std::ios::app) << "127.0.0.1:" << port << ':' << database << ':' << user << ':' << password
                                        << '\n';
    // libpq ignores a password file that group or others can read, so it is narrowed to owner read
    // and write after each append.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

 private:
  TempDir folder_{"kv_pg_passfile_"};
  std::string path_ = folder_.root() + "pgpass";
  std::mutex mutex_;
};

PassFile& ProcessPassFile() {
  // Built on first use and kept until exit, so PGPASSFILE is set before the first scratch database
  // adds its roles.
  static PassFile file;
  return file;
}

}  // namespace

std::string PgServer::UrlFor(const std::string& user, const std::string& database) const {
  return "postgresql://" + user + "@127.0.0.1:" + port + "/" + database;
}

const PgServer* SharedPgServer(std::string& skipReason) {
  static std::once_flag once;
  static PgServer server;
  static std::string reason;
  static bool have = false;
  static std::unique_ptr<OwnCluster> own;
  // Runs once per process: the CTest fixture's state file if KV_PG_STATE names one, else a cluster
  // of its own, held in `own` so it is stopped at exit. Every later call returns the same server,
  // or the same skip reason.
  std::call_once(once, [] {
    const char* fixture = std::getenv("KV_PG_STATE");
    std::string state;
    if (fixture != nullptr && *fixture != '\0') {
      state = fixture;
    } else {
      own = std::make_unique<OwnCluster>();
      state = own->state;
    }
    have = ReadState(state, server, reason);
  });
  skipReason = reason;
  return have ? &server : nullptr;
}

PrivatePgCluster::PrivatePgCluster() : state_(folder_.root() + "cluster.state") {
  if (!RunClusterScript("start", state_)) throw std::runtime_error("a private PostgreSQL cluster did not start");
  // A started cluster can still yield no server; running_ and skipReason_ record that instead of a
  // throw.
  running_ = ReadState(state_, server_, skipReason_);
}

PrivatePgCluster::~PrivatePgCluster() { RunClusterScript("stop", state_); }

void PrivatePgCluster::Halt() {
  if (!RunClusterScript("halt", state_)) throw std::runtime_error("the private PostgreSQL cluster did not stop");
}

void PrivatePgCluster::Resume() {
  if (!RunClusterScript("resume", state_)) throw std::runtime_error("the private PostgreSQL cluster did not start");
}

// Sixteen zero-padded lowercase hex digits from a shared generator the mutex guards: 0xab gives
// "00000000000000ab".
std::string UniqueSuffix() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

std::string SourceFile(const std::string& relative) {
  return ReadFile(std::string(KV_SOURCE_ROOT "/") + relative);
}

ScratchDatabase::ScratchDatabase(const PgServer& server)
    : server_(server), name_("calrec_" + UniqueSuffix()), station_("st_" + UniqueSuffix()),
      quality_("qe_" + UniqueSuffix()) {
  {
    // This connection ends with its block, before the new database is opened.
    records::PgConnection admin(server_.url);
    admin.Exec("CREATE DATABASE " + name_);
  }
  records::PgConnection db(AdminUrl());
  // The order is schema, then the roles script, then the login roles that join calrec_station and
  // calrec_quality.
  records::InitPgSchema(db);
  db.Exec(SourceFile("records/line/sql/calrec-roles.sql"));
  const std::string stationPassword = UniqueSuffix();
  const std::string qualityPassword = UniqueSuffix();
  // Role names and passwords are this helper's own hex, never outside input.
  db.Exec("CREATE ROLE " + station_ + " LOGIN PASSWORD '" + stationPassword + "' IN ROLE calrec_station");
  db.Exec("CREATE ROLE " + quality_ + " LOGIN PASSWORD '" + qualityPassword + "' IN ROLE calrec_quality");
  // The station login writes as the stations the tests name: st, st-N and st-0N.
  db.Exec("INSERT INTO calrec.station_logins (login, station) SELECT '" + station_ +
          "', s FROM (SELECT 'st' UNION SELECT 'st-' || n FROM generate_series(0, 20) n UNION "
          "SELECT 'st-' || lpad(n::text, 2, '0') FROM generate_series(0, 20) n) AS t(s)");
  // With the passwords in the pass file, the URLs from UrlFor carry only user, host, port and
  // database.
  ProcessPassFile().Add(server_.port, name_, station_, stationPassword);
  ProcessPassFile().Add(server_.port, name_, quality_, qualityPassword);
}

ScratchDatabase::~ScratchDatabase() {
  try {
    records::PgConnection admin(server_.url);
    // WITH (FORCE) ends sessions still connected, and the database goes before the roles that use
    // it.
    admin.Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    admin.Exec("DROP ROLE IF EXISTS " + station_);
    admin.Exec("DROP ROLE IF EXISTS " + quality_);
  } catch (const records::PgError&) {
    // A server stopped by the test takes its databases with it.
  }
}

void ScratchDatabase::Admin(const std::string& sql) const {
  records::PgConnection db(AdminUrl());
  db.Exec(sql);
}

std::string ScratchDatabase::AdminValue(const std::string& sql) const {
  records::PgConnection db(AdminUrl());
  const records::PgResult r = db.Exec(sql);
  // A query returning no rows gives empty text.
  return r.rows() > 0 ? std::string(r.text(0, 0)) : std::string();
}

long ScratchDatabase::StationBackendWaitingOnALock() const {
  records::PgConnection watch(AdminUrl());
  // Polls up to 600 times, 50 ms apart (about 30 s), for a session of the station login waiting on
  // a lock; returns its pid, or 0 if none appears.
  for (int tries = 0; tries < 600; ++tries) {
    const records::PgResult waiting = watch.Exec(
        "SELECT pid FROM pg_stat_activity WHERE usename = $1 AND wait_event_type = 'Lock'", {station_});
    if (waiting.rows() > 0) return std::stol(std::string(waiting.text(0, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace kv::test
