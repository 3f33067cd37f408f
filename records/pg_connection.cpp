// A thin owner of a libpq connection and its results.
#include "records/pg_connection.h"

#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>
#include <string>

namespace kv::records {

namespace {

// The text every password is replaced with, whether it sits in a URL, a keyword/value string or an
// error message.
constexpr std::string_view kMask = "***";

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server running...");
// an operator's message is one line.
std::string OneLine(std::string message) {
  // Each run of newlines and tabs, with the spaces after it, becomes one space: "refused\n\tIs the
  // server" turns into "refused Is the server". A trailing newline becomes a space that the loop
  // below drops.
  for (std::size_t at = 0; (at = message.find_first_of("\n\t", at)) != std::string::npos;) {
    const std::size_t end = message.find_first_not_of("\n\t ", at);
    message.replace(at, (end == std::string::npos ? message.size() : end) - at, " ");
    // Steps past the inserted space, so the next search starts after it.
    ++at;
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Where the user:password part of a URL is: [begin, end) of the text before '@', or nothing.
std::optional<std::pair<std::size_t, std::size_t>> UrlUserInfo(std::string_view url) {
  // Without "://" the text is a keyword/value string, which has no user information to find.
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t begin = scheme + 3;
  // libpq reads the user information up to the first '@' before any '/'.
  const std::size_t end = url.find_first_of("@/", begin);
  // An '@' that comes after the first '/' belongs to the path or query, not to the user
  // information, so nothing is returned.
  if (end == std::string_view::npos || url[end] != '@') return std::nullopt;
  return std::pair{begin, end};
}

// Replaces the values of password= (keyword/value or query parameter) with the mask.
std::string MaskPasswordKeyword(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("password=", at)) != std::string::npos) {
    // Only a key at the start, or one after '?', '&' or a space, counts. So "oldpassword=x" is
    // left alone, and the search goes on past its '='.
    const bool startsKey = at == 0 || text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ' ';
    // 9 is the length of "password=".
    const std::size_t valueBegin = at + 9;
    if (!startsKey) {
      at = valueBegin;
      continue;
    }
    std::size_t valueEnd = valueBegin;
    // A quoted value runs to its closing quote, and a backslash skips the character after it. So
    // "password='a b' user=x" masks 'a b', quotes included, and keeps " user=x".
    if (valueEnd < text.size() && text[valueEnd] == '\'') {
      ++valueEnd;
      while (valueEnd < text.size() && text[valueEnd] != '\'') valueEnd += text[valueEnd] == '\\' ? 2u : 1u;
      // The closing quote is masked with the value. An unterminated quote masks to the end of the
      // text.
      valueEnd = std::min(valueEnd + 1, text.size());
    } else {
      // An unquoted value ends at the next '&' (a query parameter) or space (the next keyword).
      valueEnd = text.find_first_of("& ", valueBegin);
      if (valueEnd == std::string::npos) valueEnd = text.size();
    }
    text.replace(valueBegin, valueEnd - valueBegin, kMask);
    // Resumes after the mask, so the inserted text is not searched again.
    at = valueBegin + kMask.size();
  }
  return text;
}

}  // namespace

bool IsPostgresLocation(std::string_view location) {
  return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

std::string MaskPassword(std::string_view location) {
  std::string text(location);
  if (const auto info = UrlUserInfo(text)) {
    const std::size_t colon = text.find(':', info->first);
    // A colon after the '@', such as a host's port, lies outside [first, second) and is left
    // alone. User information without a colon has no password to mask.
    if (colon < info->second) text.replace(colon + 1, info->second - colon - 1, kMask);
  }
  return MaskPasswordKeyword(std::move(text));
}

// True exactly when masking changes the text.
bool HasPassword(std::string_view location) { return MaskPassword(location) != location; }

// Takes ownership of the result; the Free deleter releases it with PQclear when the PgResult goes.
PgResult::PgResult(pg_result* result) : result_(result) {}
void PgResult::Free::operator()(pg_result* r) const { PQclear(r); }
int PgResult::rows() const { return PQntuples(result_.get()); }
int PgResult::columns() const { return PQnfields(result_.get()); }
bool PgResult::isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
std::string_view PgResult::text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}
std::optional<std::string> PgResult::optionalText(int row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return std::string(text(row, column));
}
// Reads a binary-format bigint: eight bytes in network order, most significant first. Bytes 00 00
// 00 00 00 00 01 2C give 300, and eight FF bytes give -1 through the final cast. It suits only a
// column of a result asked for in binary form.
std::int64_t PgResult::int8(int row, int column) const {
  const std::string_view bytes = text(row, column);
  std::uint64_t value = 0;
  for (const char b : bytes.substr(0, 8)) value = (value << 8) | static_cast<std::uint8_t>(b);
  return static_cast<std::int64_t>(value);
}
long PgResult::affected() const {
  const char* tuples = PQcmdTuples(result_.get());
  // PQcmdTuples gives an empty string for commands that report no row count; those count as 0.
  return tuples == nullptr || *tuples == '\0' ? 0 : std::strtol(tuples, nullptr, 10);
}

// printable_ is set from the masked location before anything else, so every error this object
// throws names the server without its password.
PgConnection::PgConnection(const std::string& location, int connectTimeoutS, const std::atomic<bool>* stop)
    : printable_(MaskPassword(location)), stop_(stop) {
  // Defaults that keep a lost server from hanging a station. libpq keeps the last value of a
  // keyword, and `location` is expanded last, so whatever it says wins.
  const std::string timeout = std::to_string(connectTimeoutS);
  const char* keywords[] = {"connect_timeout", "keepalives",    "keepalives_idle",  "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
  // Each value pairs with the keyword at the same index, and both arrays end in nullptr as libpq's
  // parameter lists require.
  const char* values[] = {timeout.c_str(), "1", "5", "2", "3", "20000", "calrec", location.c_str(), nullptr};
  // Starts a non-blocking connect. expand_dbname=1 lets the dbname value be a whole connection
  // string or URI.
  conn_ = PQconnectStartParams(keywords, values, /*expand_dbname=*/1);
  // A null connection object means libpq could not even allocate it.
  if (conn_ == nullptr) throw PgError("cannot connect to " + printable_ + ": out of memory");
  // Frees the half-made connection before throwing, because a constructor that throws never
  // reaches the destructor. An empty reason takes libpq's own message, flattened to one line and
  // masked.
  const auto fail = [&](const std::string& why) {
    const std::string message = OneLine(why.empty() ? std::string(PQerrorMessage(conn_)) : why);
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("cannot connect to " + printable_ + ": " + MaskPassword(message));
  };
  if (PQstatus(conn_) == CONNECTION_BAD) fail({});
  // libpq's own connect_timeout covers each address; this loop only adds the stop watch.
  for (PostgresPollingStatusType poll = PGRES_POLLING_WRITING; poll != PGRES_POLLING_OK;) {
    // The loop starts as if libpq had asked to write, which is the first step after
    // PQconnectStartParams. Each pass waits for the direction the last poll asked for, and a
    // FAILED poll ends with libpq's message.
    if (poll == PGRES_POLLING_FAILED) fail({});
    try {
      WaitSocket(poll == PGRES_POLLING_WRITING, "connecting");
    } catch (const PgError&) {
      // WaitSocket throws only when the stop flag is set. The stop is reported as a connect
      // failure, and the connection is freed.
      fail("stopped while connecting");
    }
    poll = PQconnectPoll(conn_);
  }
  // Answers in a fixed, locale-free form so that figures compare across servers.
  Exec("SET client_encoding = 'UTF8'; SET datestyle = 'ISO'; SET timezone = 'UTC'; SET extra_float_digits = 3");
}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// Waits until libpq's socket is ready in the given direction. With a stop flag it polls in 100 ms
// slices and checks the flag between them, so a stop is noticed within about 100 ms. Without a
// flag it blocks until the socket is ready.
void PgConnection::WaitSocket(bool forWrite, const std::string& what) {
  constexpr int kSliceMs = 100;
  for (;;) {
    if (stop_ != nullptr && stop_->load()) throw PgError(printable_ + ": " + what + ": stopped");
    pollfd fd{PQsocket(conn_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    if (fd.fd < 0) return;  // libpq reports the broken connection itself
    const int ready = ::poll(&fd, 1, stop_ != nullptr ? kSliceMs : -1);
    // A poll error other than EINTR also returns, leaving the next libpq call to report the
    // failure. EINTR repeats the wait.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

// Always throws. It takes ownership of result and clears it after copying the SQLSTATE and primary
// message; the SQLSTATE travels on the PgError.
void PgConnection::Fail(pg_result* result, const std::string& what) const {
  std::string state;
  std::string message;
  if (result != nullptr) {
    if (const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE)) state = s;
    if (const char* m = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) message = m;
    PQclear(result);
  }
  // With no result, or one without a primary message, the connection's error is used; if that is
  // empty too, a fixed text.
  if (message.empty()) message = OneLine(PQerrorMessage(conn_));
  if (message.empty()) message = "the connection was lost";
  throw PgError(printable_ + ": " + what + ": " + MaskPassword(message), state);
}

// Collects the pending statement's results. It reads input until libpq holds the whole answer. If
// stop is set, it asks the server once to cancel and then keeps waiting for the error result that
// follows.
PgResult PgConnection::Finish(const std::string& what) {
  bool cancelled = false;
  const auto stopRequested = [&] { return stop_ != nullptr && stop_->load(); };
  while (PQisBusy(conn_) != 0) {
    if (stopRequested() && !cancelled) {
      // Ask the server to abandon the statement; its error result then ends the wait.
      if (PGcancel* cancel = PQgetCancel(conn_)) {
        char error[256];
        // The cancel's own error text is not used. A cancel that fails just leaves the wait to end
        // when the statement does.
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
      }
      cancelled = true;
    }
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    // A lost socket, a poll error or a failed input read ends the wait. The result loop below then
    // takes whatever libpq has, or nothing, which Fail reports.
    if (fd.fd < 0) break;
    const int ready = ::poll(&fd, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (PQconsumeInput(conn_) == 0) break;
  }
  // Every result is taken, so the connection is ready for the next statement even after an error.
  pg_result* last = nullptr;
  pg_result* failed = nullptr;
  while (pg_result* r = PQgetResult(conn_)) {
    const ExecStatusType status = PQresultStatus(r);
    // The first failing result is kept for its error, and every result after it is cleared. Among
    // successes only the last is kept: the constructor's four SETs give four COMMAND_OK results,
    // and the fourth is returned.
    if (failed == nullptr && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      failed = r;
      continue;
    }
    if (failed != nullptr) {
      PQclear(r);
      continue;
    }
    if (last != nullptr) PQclear(last);
    last = r;
  }
  // A statement with no failure but no result at all also fails, with the connection's own
  // message.
  if (failed != nullptr || last == nullptr) {
    if (last != nullptr) PQclear(last);
    // The "(stopped)" suffix marks a statement that ended after the cancel was sent.
    Fail(failed, cancelled ? what + " (stopped)" : what);
  }
  return PgResult(last);
}

namespace {
// A label for errors, cut at the first '(' or newline, trailing spaces dropped, and capped at 60
// characters plus "...": "INSERT INTO records (id, ...)" gives "INSERT INTO records".
std::string FirstWords(const std::string& sql) {
  std::string head = sql.substr(0, sql.find_first_of("(\n"));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head.size() > 60 ? head.substr(0, 60) + "..." : head;
}
}  // namespace

PgResult PgConnection::Exec(const std::string& sql) {
  // A send that fails has no result, so Fail reports the connection's message.
  if (PQsendQuery(conn_, sql.c_str()) == 0) Fail(nullptr, FirstWords(sql));
  return Finish(FirstWords(sql));
}

PgResult PgConnection::Exec(const std::string& sql, const PgParams& params, bool binaryResult) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // An empty optional becomes a null pointer, which libpq sends as SQL NULL. The pointers point
  // into params, which outlives the call.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // Types, lengths and formats are null, so every parameter goes as text and the server infers its
  // type. binaryResult asks for every column in binary, the form int8 reads.
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        binaryResult ? 1 : 0) == 0) {
    Fail(nullptr, FirstWords(sql));
  }
  return Finish(FirstWords(sql));
}

// Builds an array literal to pass as one text parameter. Every non-null element is quoted, so
// empty strings and the word NULL stay text: a, b"c and a null give {"a","b\"c",NULL}.
std::string ArrayLiteral(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (const char c : *values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// Reads an array in the form ArrayLiteral writes: "{}" gives no elements, and {"x",NULL,y} gives
// "x", null and "y". Missing braces, an unterminated quote, text after a quoted element or a
// trailing comma throw, quoting the first 80 characters.
std::vector<std::optional<std::string>> ParseArrayLiteral(std::string_view literal) {
  const auto bad = [&] { return PgError("unexpected array from the server: " + std::string(literal.substr(0, 80))); };
  if (literal.size() < 2 || literal.front() != '{' || literal.back() != '}') throw bad();
  std::vector<std::optional<std::string>> out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '"') {
      std::string element;
      for (++i; i < body.size() && body[i] != '"'; ++i) {
        // A backslash takes the next character as it is; a backslash as the last character is kept
        // itself.
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        element += body[i];
      }
      if (i >= body.size()) throw bad();
      ++i;  // the closing quote
      out.emplace_back(std::move(element));
    } else {
      const std::size_t end = std::min(body.find(',', i), body.size());
      const std::string_view element = body.substr(i, end - i);
      // Only an unquoted NULL is null. Other unquoted text is kept as it stands, spaces included.
      if (element == "NULL") {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::string(element));
      }
      i = end;
    }
    if (i < body.size()) {
      if (body[i] != ',') throw bad();
      ++i;
      // A comma with nothing after it makes the array malformed.
      if (i == body.size()) throw bad();
    }
  }
  return out;
}

// Sends the begin statement at once. A failure throws from the constructor, so no transaction
// object exists to roll back.
PgTransaction::PgTransaction(PgConnection& db, const char* begin) : db_(db) { db_.Exec(begin); }

// Without Commit, leaving scope by return or by exception sends ROLLBACK.
PgTransaction::~PgTransaction() {
  if (!open_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const PgError&) {
    // The connection is gone; the server rolls the transaction back itself.
  }
}

void PgTransaction::Commit() {
  // open_ is cleared before COMMIT, so a COMMIT that throws is not followed by a ROLLBACK from the
  // destructor.
  open_ = false;
  db_.Exec("COMMIT");
}

}  // namespace kv::records
