// A thin owner of a libpq connection and its results: connect by libpq's conventions, run
// parameterised statements, report errors as exceptions whose text never carries a password.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/model/record_store.h"

struct pg_conn;
struct pg_result;

namespace kv::records {

// A failure talking to the line's database. `what()` is fit for the operator: it names the
// server (password masked) and says what the server or libpq said.
class PgError : public StoreError {
 public:
  explicit PgError(const std::string& message, std::string sqlState = {})
      : StoreError(message), sqlState_(std::move(sqlState)) {}
  // The SQLSTATE of a server error ("42501" for a refused privilege), empty for a lost connection.
  const std::string& sqlState() const { return sqlState_; }
  // The connection could not be made or was lost: the server may come back.
  bool connectionLost() const { return sqlState_.empty() || sqlState_.starts_with("08") || sqlState_ == "57P01"; }

 private:
  std::string sqlState_;
};

// `location` as it may be printed: the password of a URL (user:PASSWORD@) or of a password=
// keyword or query parameter replaced by "***".
std::string MaskPassword(std::string_view location);

// Why libpq would misread `location` (a URL whose user name or password holds an unencoded '/'
// or '@', which it would take for the host or database and could print); "" when it would not.
std::string AmbiguousPassword(std::string_view location);

// True when `location` itself carries a password (it belongs in PGPASSFILE or a service file).
bool HasPassword(std::string_view location);

// One result; null values come back as std::nullopt.
class PgResult {
 public:
  explicit PgResult(pg_result* result);
  int rows() const;
  int columns() const;
  bool isNull(int row, int column) const;
  std::string_view text(int row, int column) const;
  // A bigint of a binary result.
  std::int64_t int8(int row, int column) const;
  // The number of rows an INSERT, UPDATE or DELETE touched.
  long affected() const;

 private:
  struct Free {
    void operator()(pg_result* r) const;
  };
  std::unique_ptr<pg_result, Free> result_;
};

using PgParams = std::vector<std::optional<std::string>>;

class PgConnection {
 public:
  // How long one statement may wait for the server's answer, unless the caller says otherwise.
  static constexpr int kAnswerTimeoutS = 120;
  // After a stop, how long the server has to take the cancel before the connection is dropped.
  static constexpr int kCancelGraceMs = 2000;

  // Connects to `location` (URL, keyword/value string or service; the environment's PG* variables,
  // PGPASSFILE and PGSERVICEFILE apply as for any libpq program). Unless `location` says otherwise
  // the connection gives up after `connectTimeoutS` and notices a dead peer by TCP keepalives, so a
  // vanished server is an error within seconds, not a hang. When `stop` is given, every wait on
  // the server also ends within a tenth of a second of it turning true (the statement is
  // cancelled and PgError thrown). Throws PgError.
  //
  // Every wait on the server is bounded: connecting by connect_timeout (the location's, else
  // `connectTimeoutS`; libpq itself does not enforce it on the non-blocking connect used here),
  // and each statement by `answerTimeoutS`. A server that accepts the connection and never
  // answers (stopped, hung) is a PgError within that bound; the connection is then dropped and
  // every later statement on it fails at once. A stop cancels the statement waiting and gives the
  // server kCancelGraceMs to end it; a server that does not is given up the same way.
  explicit PgConnection(const std::string& location, int connectTimeoutS = 10,
                        const std::atomic<bool>* stop = nullptr, int answerTimeoutS = kAnswerTimeoutS);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one or more statements without parameters (the result of the last one).
  PgResult Exec(const std::string& sql);
  // Runs one statement with text parameters $1, $2, ... bound, never spliced into the text.
  // With `binaryResult` the values come in the server's binary form (raw bytes of a bytea,
  // big-endian integers), which spares both sides the text conversion of large answers.
  PgResult Exec(const std::string& sql, const PgParams& params, bool binaryResult = false);

  // Runs `sql`, a COPY ... FROM STDIN, with `data` (rows in COPY's text format) as its input,
  // under the same bounds and stop as Exec. Returns the rows copied.
  long CopyIn(const std::string& sql, std::string_view data);
  // Starts `sql`, a COPY ... TO STDOUT, whose data NextCopyData then gives a message at a time as
  // the server sends it: the server works on while the caller reads, and the caller holds one
  // message. Until the last message, nothing else may run on the connection.
  void StartCopyOut(const std::string& sql);
  // The next CopyData message (valid until the next call: in binary format one tuple, the first
  // after the file header, the last the trailer), or nothing once the statement has finished.
  // Each wait for the server is bounded and stoppable as Exec's; throws PgError.
  std::optional<std::string_view> NextCopyData();

  // The location as it may be printed (password masked).
  const std::string& printableLocation() const { return printable_; }

  // Makes this connection part of `first`'s operation (a report's walks beside its snapshot):
  // once a wait on any of them has found the server silent for its whole bound (or past a stop's
  // grace), every later wait on the others gives up at once, so that one operation waits out the
  // bound once, not once per connection.
  void ShareOperationWith(const PgConnection& first) { silent_ = first.silent_; }

 private:
  // Waits until the socket is ready (`forWrite`: writable), watching `stop_`; false when
  // `deadline` (steady clock, milliseconds) passed first.
  bool WaitSocket(bool forWrite, std::int64_t deadline, const std::string& what);
  // Sends what libpq holds of the statement just queued, within `deadline`.
  void Flush(std::int64_t deadline, const std::string& what);
  // Drops a connection whose server did not answer in time (or, `stopped`, did not take the
  // cancel), and says so.
  [[noreturn]] void GiveUp(const std::string& what, bool stopped = false);
  // Waits until libpq holds the next result, cancelling the statement once `stop_` turns true and
  // then bringing `deadline` to at most kCancelGraceMs away; false when `deadline` passed first
  // or the operation's server was found silent.
  bool AwaitResult(std::int64_t& deadline, bool& cancelled);
  // Asks the server to abandon the statement running, without waiting for it to do so.
  void SendCancel();
  // Collects the results of the statement just sent; throws on the first error.
  PgResult Finish(const std::string& what);
  // Sends `sql`, a COPY, and waits within `deadline` until the server has started it (data to
  // the client when `out`, else from it); a refusal (a privilege, a missing table) is its PgError,
  // the connection left ready for the next statement.
  void BeginCopy(const std::string& sql, const std::string& what, bool out, std::int64_t deadline);
  // `action`: what the statement does to the object a refused privilege names ("read",
  // "add to"); empty: told by the statement's first word.
  [[noreturn]] void Fail(pg_result* result, const std::string& what, std::string_view action = {}) const;

  pg_conn* conn_ = nullptr;
  std::string printable_;
  const std::atomic<bool>* stop_ = nullptr;
  int answerTimeoutS_ = kAnswerTimeoutS;
  std::string copying_;          // the COPY that StartCopyOut began, for messages
  char* copyData_ = nullptr;     // libpq's buffer of the message NextCopyData gave last
  // Set once a wait of this connection's operation ran out its bound (see ShareOperationWith).
  std::shared_ptr<std::atomic<bool>> silent_ = std::make_shared<std::atomic<bool>>(false);
};

// `values` as a PostgreSQL array literal ({"a","b",NULL}), so a whole column of a batch travels as
// one bound parameter and is expanded server-side with unnest().
std::string ArrayLiteral(const std::vector<std::optional<std::string>>& values);
// A one-dimensional array as the server prints it ({a,"b c",NULL}) back into its elements;
// throws PgError on text that is not such an array.
std::vector<std::optional<std::string>> ParseArrayLiteral(std::string_view literal);

// A transaction that rolls back unless committed, so an error or an exception thrown by a
// caller's callback never leaves one open on the connection.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& db, const char* begin = "BEGIN");
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void Commit();

 private:
  PgConnection& db_;
  bool open_ = true;
};

}  // namespace kv::records
