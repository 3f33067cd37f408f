// A thin owner of a libpq connection and its results.
#include "records/line/pg_connection.h"

#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "records/line/libpq_library.h"
#include "records/model/record_location.h"

namespace kv::records {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kInsufficientPrivilege = "42501";

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server running...");
// an operator's message is one line, its lines joined as sentences: a line that does not end
// one gets a full stop.
std::string OneLine(const std::string& message) {
  std::string joined;
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string_view line(message.data() + at, end - at);
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\t' || line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!joined.empty()) joined += std::string_view(".!?:;").find(joined.back()) == std::string_view::npos ? ". " : " ";
      joined += line;
    }
    at = end + 1;
  }
  return joined;
}

// What a statement does to the objects it names, by its first word.
std::string_view ActionOf(std::string_view statement) {
  static constexpr std::pair<std::string_view, std::string_view> kActions[] = {
      {"SELECT", "read"},   {"WITH", "read"},        {"INSERT", "add to"}, {"UPDATE", "change"},
      {"DELETE", "delete from"}, {"TRUNCATE", "empty"}, {"CREATE", "create objects in"},
      {"ALTER", "alter"},   {"DROP", "drop"},        {"GRANT", "grant on"}, {"LOCK", "lock"}};
  const std::string_view verb = statement.substr(0, statement.find(' '));
  for (const auto& [word, action] : kActions) {
    if (verb == word) return action;
  }
  return "use";
}

// "the role station07 may not read table records (permission denied)", from the server's
// "permission denied for table records"; "... may not create temporary tables in database
// "calrec" ...", from "permission denied to create temporary tables in database "calrec"".
std::string RefusedPrivilege(const std::string& role, std::string_view action, const std::string& serverMessage) {
  constexpr std::string_view kFor = "permission denied for ";
  constexpr std::string_view kTo = "permission denied to ";
  const std::string who = role.empty() ? std::string("this role") : "the role " + role;
  if (const std::size_t to = serverMessage.find(kTo); to != std::string::npos) {
    return who + " may not " + serverMessage.substr(to + kTo.size()) + " (permission denied)";
  }
  const std::size_t at = serverMessage.find(kFor);
  const std::string object = at == std::string::npos ? std::string() : serverMessage.substr(at + kFor.size());
  return who + " may not " + std::string(action) + " " +
         (object.empty() ? std::string("what the statement needs") : object) + " (permission denied)";
}

// Where the user:password part of a URL is, read generously: [begin, end) of the text before
// the last '@' ahead of any query, so that a password holding an unencoded '/' or '@' is
// covered whole.
std::optional<std::pair<std::size_t, std::size_t>> UrlUserInfo(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t begin = scheme + 3;
  const std::size_t end = url.substr(0, url.find('?', begin)).rfind('@');
  if (end == std::string_view::npos || end < begin) return std::nullopt;
  return std::pair{begin, end};
}

// Replaces the values of password= (keyword/value, spaces allowed around '=', or a query
// parameter) with the mask.
std::string MaskPasswordKeyword(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("password", at)) != std::string::npos) {
    const bool startsKey = at == 0 || text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ' ' ||
                           text[at - 1] == '\t';
    std::size_t equals = at + 8;
    while (equals < text.size() && (text[equals] == ' ' || text[equals] == '\t')) ++equals;
    if (!startsKey || equals >= text.size() || text[equals] != '=') {
      at += 8;
      continue;
    }
    std::size_t valueBegin = equals + 1;
    while (valueBegin < text.size() && (text[valueBegin] == ' ' || text[valueBegin] == '\t')) ++valueBegin;
    std::size_t valueEnd = valueBegin;
    if (valueEnd < text.size() && text[valueEnd] == '\'') {
      ++valueEnd;
      while (valueEnd < text.size() && text[valueEnd] != '\'') valueEnd += text[valueEnd] == '\\' ? 2u : 1u;
      valueEnd = std::min(valueEnd + 1, text.size());
    } else {
      valueEnd = text.find_first_of("& \t", valueBegin);
      if (valueEnd == std::string::npos) valueEnd = text.size();
    }
    text.replace(valueBegin, valueEnd - valueBegin, kMask);
    at = valueBegin + kMask.size();
  }
  return text;
}

}  // namespace

std::string AmbiguousPassword(std::string_view location) {
  const auto info = UrlUserInfo(location);
  if (!info) return {};
  // libpq reads the user information up to the first '@' before any '/': anything else means a
  // '/' or '@' inside it, which libpq would take for the host, port or database, and print.
  const std::size_t libpqEnd = location.find_first_of("@/", info->first);
  if (libpqEnd == info->second) return {};
  return "the user name or password in the URL holds an unencoded '/' or '@'; write them as %2F and %40, or keep "
         "the password in a password file (PGPASSFILE)";
}

std::string MaskPassword(std::string_view location) {
  std::string text(location);
  if (const auto info = UrlUserInfo(text)) {
    const std::size_t colon = text.find(':', info->first);
    if (colon < info->second) text.replace(colon + 1, info->second - colon - 1, kMask);
  }
  return MaskPasswordKeyword(std::move(text));
}

bool HasPassword(std::string_view location) { return MaskPassword(location) != location; }

PgResult::PgResult(pg_result* result) : result_(result) {}
void PgResult::Free::operator()(pg_result* r) const { PQclear(r); }
int PgResult::rows() const { return PQntuples(result_.get()); }
int PgResult::columns() const { return PQnfields(result_.get()); }
bool PgResult::isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
std::string_view PgResult::text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}
std::int64_t PgResult::int8(int row, int column) const {
  const std::string_view bytes = text(row, column);
  std::uint64_t value = 0;
  for (const char b : bytes.substr(0, 8)) value = (value << 8) | static_cast<std::uint8_t>(b);
  return static_cast<std::int64_t>(value);
}
long PgResult::affected() const {
  const char* tuples = PQcmdTuples(result_.get());
  return tuples == nullptr || *tuples == '\0' ? 0 : std::strtol(tuples, nullptr, 10);
}

namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The connect_timeout the connection ended up with (the location's, else ours), in seconds.
int ConnectTimeoutOf(pg_conn* conn, int fallback) {
  int seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::string_view(o->keyword) == "connect_timeout" && o->val != nullptr) seconds = std::atoi(o->val);
    }
    PQconninfoFree(options);
  }
  // 0 would be "for ever": a station never waits for ever.
  return seconds > 0 ? seconds : fallback;
}

}  // namespace

PgConnection::PgConnection(const std::string& location, int connectTimeoutS, const std::atomic<bool>* stop,
                           int answerTimeoutS)
    : printable_(MaskPassword(location)), stop_(stop), answerTimeoutS_(answerTimeoutS) {
  if (const std::string why = AmbiguousPassword(location); !why.empty()) {
    throw PgError("cannot connect to " + printable_ + ": " + why);
  }
  if (const std::string why = LoadLibpq(); !why.empty()) throw PgError("cannot connect to " + printable_ + ": " + why);
  // Defaults that keep a lost server from hanging a station. libpq keeps the last value of a
  // keyword, and `location` is expanded last, so whatever it says wins.
  const std::string timeout = std::to_string(connectTimeoutS);
  const char* keywords[] = {"connect_timeout", "keepalives",    "keepalives_idle",  "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), "1", "5", "2", "3", "20000", "calrec", location.c_str(), nullptr};
  conn_ = PQconnectStartParams(keywords, values, /*expand_dbname=*/1);
  if (conn_ == nullptr) throw PgError("cannot connect to " + printable_ + ": out of memory");
  const auto fail = [&](const std::string& why) {
    const std::string message = OneLine(why.empty() ? std::string(PQerrorMessage(conn_)) : why);
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("cannot connect to " + printable_ + ": " + MaskPassword(message));
  };
  if (PQstatus(conn_) == CONNECTION_BAD) fail({});
  const int bound = ConnectTimeoutOf(conn_, connectTimeoutS);
  const std::int64_t deadline = SteadyMs() + bound * 1000LL;
  for (PostgresPollingStatusType poll = PGRES_POLLING_WRITING; poll != PGRES_POLLING_OK;) {
    if (poll == PGRES_POLLING_FAILED) fail({});
    bool ready = false;
    try {
      ready = WaitSocket(poll == PGRES_POLLING_WRITING, deadline, "connecting");
    } catch (const PgError&) {
      fail("stopped while connecting");
    }
    if (!ready) fail("the server did not answer within " + std::to_string(bound) + " s");
    poll = PQconnectPoll(conn_);
  }
  // Statements are sent without blocking, so that a server that stops reading cannot hold a
  // send for ever either.
  if (PQsetnonblocking(conn_, 1) != 0) fail({});
  // Answers in a fixed, locale-free form so that figures compare across servers.
  Exec("SET client_encoding = 'UTF8'; SET datestyle = 'ISO'; SET timezone = 'UTC'; SET extra_float_digits = 3");
}

PgConnection::~PgConnection() {
  if (copyData_ != nullptr) PQfreemem(copyData_);
  if (conn_ != nullptr) PQfinish(conn_);
}

bool PgConnection::WaitSocket(bool forWrite, std::int64_t deadline, const std::string& what) {
  constexpr std::int64_t kSliceMs = 100;
  for (;;) {
    if (stop_ != nullptr && stop_->load()) throw PgError(printable_ + ": " + what + ": stopped");
    if (silent_->load()) return false;
    pollfd fd{PQsocket(conn_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    if (fd.fd < 0) return true;  // libpq reports the broken connection itself
    const std::int64_t left = deadline - SteadyMs();
    if (left <= 0) return false;
    const int ready = ::poll(&fd, 1, static_cast<int>(stop_ != nullptr ? std::min(left, kSliceMs) : left));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

void PgConnection::GiveUp(const std::string& what, bool stopped) {
  PQfinish(conn_);
  conn_ = nullptr;
  // The other connections of the operation give up at once from now on, whether the bound or
  // a stop's grace ran out here.
  std::string why;
  if (silent_->exchange(true)) {
    why = "given up: the server left another statement of this operation unanswered";
  } else if (stopped) {
    why = "stopped; the server did not end the statement within " + std::to_string(kCancelGraceMs / 1000) + " s";
  } else {
    why = "the server did not answer within " + std::to_string(answerTimeoutS_) + " s";
  }
  throw PgError(printable_ + ": " + what + ": " + why + "; connection closed");
}

void PgConnection::Flush(std::int64_t deadline, const std::string& what) {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) return;
    if (flushed < 0) Fail(nullptr, what);
    bool ready = false;
    try {
      ready = WaitSocket(/*forWrite=*/true, deadline, what);
    } catch (const PgError&) {
      GiveUp(what, /*stopped=*/true);
    }
    if (!ready) GiveUp(what);
    // The server may answer (an error) before it has read everything: take that in too.
    if (PQconsumeInput(conn_) == 0) Fail(nullptr, what);
  }
}

void PgConnection::Fail(pg_result* result, const std::string& what, std::string_view action) const {
  std::string state;
  std::string message;
  if (result != nullptr) {
    if (const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE)) state = s;
    if (const char* m = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) message = m;
    PQclear(result);
  }
  if (state == kInsufficientPrivilege) {
    // Which role may not do what: the statement's text means nothing to an operator.
    const char* role = PQuser(conn_);
    throw PgError(printable_ + ": " + RefusedPrivilege(role != nullptr ? role : "", action.empty() ? ActionOf(what) : action, message),
                  state);
  }
  if (message.empty()) message = OneLine(PQerrorMessage(conn_));
  if (message.empty()) message = "the connection was lost";
  throw PgError(printable_ + ": " + what + ": " + MaskPassword(message), state);
}

void PgConnection::SendCancel() {
  PGcancel* cancel = PQgetCancel(conn_);
  if (cancel == nullptr) return;
  // PQcancel waits until the server has taken the request; a server too stuck to take it must
  // not hold the stop, so the request goes on a thread of its own, which owns `cancel`.
  const auto send = [cancel] {
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
  };
  try {
    std::thread(send).detach();
  } catch (const std::system_error&) {
    PQfreeCancel(cancel);  // no thread to be had: the grace below still ends the wait
  }
}

bool PgConnection::AwaitResult(std::int64_t& deadline, bool& cancelled) {
  while (PQisBusy(conn_) != 0) {
    if (silent_->load()) return false;
    if (stop_ != nullptr && stop_->load() && !cancelled) {
      // Ask the server to abandon the statement; its error result then ends the wait, or the
      // grace runs out and the connection is dropped.
      SendCancel();
      cancelled = true;
      deadline = std::min(deadline, SteadyMs() + kCancelGraceMs);
    }
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (fd.fd < 0) return true;  // broken: the next result says so without waiting
    const std::int64_t left = deadline - SteadyMs();
    if (left <= 0) return false;
    const int polled = ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left, 100)));
    if (polled < 0 && errno != EINTR) return true;
    if (PQconsumeInput(conn_) == 0) return true;
  }
  return true;
}

PgResult PgConnection::Finish(const std::string& what) {
  bool cancelled = false;
  std::int64_t deadline = SteadyMs() + answerTimeoutS_ * 1000LL;
  const auto ready = [&] { return AwaitResult(deadline, cancelled); };
  // Every result is taken, so the connection is ready for the next statement even after an error.
  pg_result* last = nullptr;
  pg_result* failed = nullptr;
  for (;;) {
    if (!ready()) {
      PQclear(last);
      PQclear(failed);
      GiveUp(what, cancelled);
    }
    pg_result* r = PQgetResult(conn_);
    if (r == nullptr) break;
    const ExecStatusType status = PQresultStatus(r);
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
  if (failed != nullptr || last == nullptr) {
    if (last != nullptr) PQclear(last);
    Fail(failed, cancelled ? what + " (stopped)" : what);
  }
  return PgResult(last);
}

namespace {
std::string FirstWords(const std::string& sql) {
  std::string head = sql.substr(0, sql.find_first_of("(\n"));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head.size() > 60 ? head.substr(0, 60) + "..." : head;
}
}  // namespace

PgResult PgConnection::Exec(const std::string& sql) {
  if (conn_ == nullptr) throw PgError(printable_ + ": " + FirstWords(sql) + ": the connection was closed");
  if (PQsendQuery(conn_, sql.c_str()) == 0) Fail(nullptr, FirstWords(sql));
  Flush(SteadyMs() + answerTimeoutS_ * 1000LL, FirstWords(sql));
  return Finish(FirstWords(sql));
}

PgResult PgConnection::Exec(const std::string& sql, const PgParams& params, bool binaryResult) {
  if (conn_ == nullptr) throw PgError(printable_ + ": " + FirstWords(sql) + ": the connection was closed");
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        binaryResult ? 1 : 0) == 0) {
    Fail(nullptr, FirstWords(sql));
  }
  Flush(SteadyMs() + answerTimeoutS_ * 1000LL, FirstWords(sql));
  return Finish(FirstWords(sql));
}

void PgConnection::BeginCopy(const std::string& sql, const std::string& what, bool out, std::int64_t deadline) {
  if (conn_ == nullptr) throw PgError(printable_ + ": " + what + ": the connection was closed");
  if (PQsendQuery(conn_, sql.c_str()) == 0) Fail(nullptr, what);
  Flush(deadline, what);
  bool cancelled = false;
  if (!AwaitResult(deadline, cancelled)) GiveUp(what, cancelled);
  pg_result* start = PQgetResult(conn_);
  if (PQresultStatus(start) == (out ? PGRES_COPY_OUT : PGRES_COPY_IN)) {
    PQclear(start);
    return;
  }
  // Refused before any data: the error, after what follows it.
  for (;;) {
    if (!AwaitResult(deadline, cancelled)) break;
    pg_result* rest = PQgetResult(conn_);
    if (rest == nullptr) break;
    PQclear(rest);
  }
  Fail(start, what, out ? "read" : "add to");
}

void PgConnection::StartCopyOut(const std::string& sql) {
  copying_ = FirstWords(sql);
  BeginCopy(sql, copying_, /*out=*/true, SteadyMs() + answerTimeoutS_ * 1000LL);
}

std::optional<std::string_view> PgConnection::NextCopyData() {
  if (copyData_ != nullptr) {
    PQfreemem(copyData_);
    copyData_ = nullptr;
  }
  if (conn_ == nullptr) throw PgError(printable_ + ": " + copying_ + ": the connection was closed");
  for (;;) {
    char* data = nullptr;
    const int size = PQgetCopyData(conn_, &data, /*async=*/1);
    if (size > 0) {
      copyData_ = data;
      return std::string_view(data, static_cast<std::size_t>(size));
    }
    if (size == -1) {  // the end: the statement's own result says whether it went through
      Finish(copying_);
      return std::nullopt;
    }
    if (size < -1) Fail(nullptr, copying_);
    // Nothing whole yet: wait for more, within the answer time, watching for a stop.
    bool ready = false;
    try {
      ready = WaitSocket(/*forWrite=*/false, SteadyMs() + answerTimeoutS_ * 1000LL, copying_);
    } catch (const PgError&) {
      // Stopped mid-COPY: the connection cannot serve another statement.
      PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
    if (!ready) GiveUp(copying_);
    if (PQconsumeInput(conn_) == 0) Fail(nullptr, copying_);
  }
}

long PgConnection::CopyIn(const std::string& sql, std::string_view data) {
  const std::string what = FirstWords(sql);
  const std::int64_t deadline = SteadyMs() + answerTimeoutS_ * 1000LL;
  BeginCopy(sql, what, /*out=*/false, deadline);
  // In pieces, so that a stop is seen between them and libpq's buffer stays small.
  constexpr std::size_t kPiece = 256 * 1024;
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    if (stop_ != nullptr && stop_->load()) {
      PQputCopyEnd(conn_, "stopped");
      Flush(deadline, what);
      return Finish(what + " (stopped)").affected();
    }
    const std::string_view piece = data.substr(at, kPiece);
    int put = 0;
    while ((put = PQputCopyData(conn_, piece.data(), static_cast<int>(piece.size()))) == 0) Flush(deadline, what);
    if (put < 0) Fail(nullptr, what);
    Flush(deadline, what);
  }
  int ended = 0;
  while ((ended = PQputCopyEnd(conn_, nullptr)) == 0) Flush(deadline, what);
  if (ended < 0) Fail(nullptr, what);
  Flush(deadline, what);
  return Finish(what).affected();
}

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
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        element += body[i];
      }
      if (i >= body.size()) throw bad();
      ++i;  // the closing quote
      out.emplace_back(std::move(element));
    } else {
      const std::size_t end = std::min(body.find(',', i), body.size());
      const std::string_view element = body.substr(i, end - i);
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
      if (i == body.size()) throw bad();
    }
  }
  return out;
}

PgTransaction::PgTransaction(PgConnection& db, const char* begin) : db_(db) { db_.Exec(begin); }

PgTransaction::~PgTransaction() {
  if (!open_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const PgError&) {
    // The connection is gone; the server rolls the transaction back itself.
  }
}

void PgTransaction::Commit() {
  open_ = false;
  db_.Exec("COMMIT");
}

}  // namespace kv::records
