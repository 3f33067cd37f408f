// The line's PostgreSQL database as a record store.
#include "records/line/pg_store.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "records/line/pg_copy_rows.h"
#include "records/line/pg_figure_sums.h"
#include "records/line/pg_schema.h"

namespace kv::records {

namespace {

// Rows fetched per round trip when a read walks many records.
constexpr int kFetchRows = 20000;
// Records whose entries and measurements are fetched together when whole records are read.
constexpr int kRecordChunk = 1000;

// Times travel as milliseconds since the epoch and are kept as timestamptz, so that engineers
// querying the database in SQL see real times.
std::string ToTimestamp(const std::string& param) {
  return "(timestamptz 'epoch' + " + param + "::bigint * interval '1 millisecond')";
}
std::string FromTimestamp(const std::string& column) {
  return "coalesce((extract(epoch from " + column + ") * 1000)::bigint, 0)";
}

std::int64_t ToInt(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<double> ToDouble(const PgResult& r, int row, int column) {
  if (r.isNull(row, column)) return std::nullopt;
  const std::string_view text = r.text(row, column);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// bytea as the server prints it: \x and 64 hex digits.
std::optional<Row> ToRow(const PgResult& r, int row, int column) {
  if (r.isNull(row, column)) return std::nullopt;
  std::string_view text = r.text(row, column);
  if (text.starts_with("\\x")) text.remove_prefix(2);
  return ParseRowHex(text);
}

template <typename T, typename Parse>
T Parsed(std::string_view text, Parse parse, T fallback) {
  const auto value = parse(text);
  return value ? *value : fallback;
}

// Filters become bound parameters; only the fixed clause texts below are ever put into SQL.
struct Where {
  std::string sql;
  PgParams params;

  void Add(const std::string& clause, std::string value) {
    params.emplace_back(std::move(value));
    const std::string param = "$" + std::to_string(params.size());
    std::string text = clause;
    for (std::size_t at = text.find('?'); at != std::string::npos; at = text.find('?', at + param.size())) {
      text.replace(at, 1, param);
    }
    sql += (sql.empty() ? " WHERE " : " AND ") + text;
  }
};

Where WhereOf(const Filter& filter) {
  Where where;
  if (filter.dut) where.Add("r.dut = ?", *filter.dut);
  if (filter.dutPart) where.Add("strpos(r.dut, ?) > 0", *filter.dutPart);
  if (filter.station) where.Add("r.station = ?", *filter.station);
  if (filter.operator_) where.Add("r.operator = ?", *filter.operator_);
  if (filter.since) where.Add("r.started >= " + ToTimestamp("?"), std::to_string(*filter.since));
  if (filter.until) where.Add("r.started < " + ToTimestamp("?"), std::to_string(*filter.until));
  if (filter.outcome) where.Add("r.outcome = ?", std::string(Name(*filter.outcome)));
  return where;
}

// The record columns every read takes, in this order.
const std::string kRecordColumns = "r.id, " + FromTimestamp("r.started") + ", " + FromTimestamp("r.ended") +
                                   ", r.dut, r.station, r.operator, r.gauge, r.software, r.device, r.firmware, "
                                   "r.build, r.version, r.outcome";
constexpr int kRecordColumnCount = 13;

// Oldest first; records that started in the same millisecond in the order they arrived, which
// for one station's records is the order of its own file.
const std::string kOldestFirst = " ORDER BY r.started, r.arrival";

// Into a record or its summary, which name the head's fields alike.
template <class Head>
void ReadRecordColumns(const PgResult& r, int row, Head& record) {
  record.id = std::string(r.text(row, 0));
  record.started = ToInt(r.text(row, 1));
  record.ended = ToInt(r.text(row, 2));
  record.meta.dut = std::string(r.text(row, 3));
  record.meta.station = std::string(r.text(row, 4));
  record.meta.operator_ = std::string(r.text(row, 5));
  record.meta.gauge = std::string(r.text(row, 6));
  record.meta.software = std::string(r.text(row, 7));
  record.identity.device = std::string(r.text(row, 8));
  record.identity.firmware = std::string(r.text(row, 9));
  record.identity.build = std::string(r.text(row, 10));
  record.identity.version = std::string(r.text(row, 11));
  record.outcome = Parsed(r.text(row, 12), ParseOutcome, Outcome::Interrupted);
}

const std::string kEntryColumns = "e.record_id, e.seq, e.kind, " + FromTimestamp("e.started") + ", " +
                                  FromTimestamp("e.ended") +
                                  ", e.result, e.as_found, e.as_left, e.input_names, e.input_values, "
                                  "e.measured_names, e.measured_values, e.message_titles, e.message_icons, "
                                  "e.message_texts";

std::vector<std::string> Texts(std::string_view literal) {
  std::vector<std::string> out;
  for (auto& element : ParseArrayLiteral(literal)) out.push_back(element.value_or(""));
  return out;
}

std::vector<NamedText> NamedTexts(std::string_view names, std::string_view values) {
  const std::vector<std::string> n = Texts(names);
  const std::vector<std::string> v = Texts(values);
  std::vector<NamedText> out;
  for (std::size_t i = 0; i < n.size() && i < v.size(); ++i) out.push_back({n[i], v[i]});
  return out;
}

Entry ReadEntry(const PgResult& r, int row) {
  Entry entry;
  entry.seq = static_cast<int>(ToInt(r.text(row, 1)));
  entry.kind = Parsed(r.text(row, 2), ParseEntryKind, EntryKind::CcOffset);
  entry.started = ToInt(r.text(row, 3));
  entry.ended = ToInt(r.text(row, 4));
  entry.result = Parsed(r.text(row, 5), ParseEntryResult, EntryResult::Interrupted);
  entry.asFound = ToRow(r, row, 6);
  entry.asLeft = ToRow(r, row, 7);
  entry.inputs = NamedTexts(r.text(row, 8), r.text(row, 9));
  entry.measured = NamedTexts(r.text(row, 10), r.text(row, 11));
  const std::vector<std::string> titles = Texts(r.text(row, 12));
  const std::vector<std::string> icons = Texts(r.text(row, 13));
  const std::vector<std::string> texts = Texts(r.text(row, 14));
  for (std::size_t i = 0; i < titles.size() && i < icons.size() && i < texts.size(); ++i) {
    entry.messages.push_back({titles[i], icons[i], texts[i]});
  }
  return entry;
}

const std::string kMeasurementColumns = "m.record_id, m.seq, m.name, m.value, m.low, m.high, m.pass";

Measurement ReadMeasurement(const PgResult& r, int row, int first) {
  Measurement m;
  m.seq = static_cast<int>(ToInt(r.text(row, first + 1)));
  m.name = std::string(r.text(row, first + 2));
  m.value = ToDouble(r, row, first + 3);
  m.low = ToDouble(r, row, first + 4);
  m.high = ToDouble(r, row, first + 5);
  m.pass = r.text(row, first + 6) == "t";
  return m;
}

// The record facts in the first six columns (id, dut, station, operator, started, outcome).
RecordFacts Facts(const PgResult& r, int row) {
  RecordFacts facts;
  facts.id = r.text(row, 0);
  facts.dut = r.text(row, 1);
  facts.station = r.text(row, 2);
  facts.operator_ = r.text(row, 3);
  facts.started = ToInt(r.text(row, 4));
  facts.outcome = Parsed(r.text(row, 5), ParseOutcome, Outcome::Interrupted);
  return facts;
}

// Walks the answer of `query` in slices through a cursor (inside the caller's transaction), so
// that a million rows are neither held at once nor paid for one round trip each.
void ForEachSlice(PgConnection& db, const std::string& query, const PgParams& params,
                  const std::function<void(const PgResult&)>& onSlice, bool binary = false) {
  db.Exec("DECLARE calrec_walk NO SCROLL CURSOR FOR " + query, params);
  const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM calrec_walk";
  for (;;) {
    const PgResult slice = db.Exec(fetch, {}, binary);
    if (slice.rows() == 0) break;
    onSlice(slice);
    if (slice.rows() < kFetchRows) break;
  }
  db.Exec("CLOSE calrec_walk");
}

// Values sent as one array parameter.
using Column = std::vector<std::optional<std::string>>;

std::string Joined(const std::vector<std::string>& values) {
  Column column(values.begin(), values.end());
  return ArrayLiteral(column);
}

}  // namespace

PgRecordStore::PgRecordStore(const std::string& location, const std::atomic<bool>* stop)
    : location_(location), stop_(stop), db_(location, 10, stop) {
  RequireCurrentPgSchema(db_);
}

void PgRecordStore::RefuseWrite() const {
  throw StoreError(Location() +
                   ": the line database takes whole records by upload only; record to the station's file and "
                   "upload it with calrec sync");
}
void PgRecordStore::CreateRecord(const Record&) { RefuseWrite(); }
void PgRecordStore::UpdateIdentity(const std::string&, const Identity&) { RefuseWrite(); }
void PgRecordStore::SaveEntry(const std::string&, const Entry&) { RefuseWrite(); }
void PgRecordStore::SaveMeasurement(const std::string&, const Measurement&) { RefuseWrite(); }
void PgRecordStore::CloseRecord(const std::string&, Outcome, TimePoint) { RefuseWrite(); }

void PgRecordStore::PutRecord(const Record& record) { PutNewRecords(std::span<const Record>(&record, 1)); }

void PgRecordStore::PutRecords(std::span<const Record> records) { PutNewRecords(records); }

int PgRecordStore::PutNewRecords(std::span<const Record> records) { return PutNewRows(ToCopyRows(records)); }

namespace {

// The statements that move one table's rows through this session's staging table.
struct StagedTable {
  const UploadTable* table;
  std::string staging;  // its name
  std::string create;  // the staging table, emptied at each commit
  std::string copy;    // the batch's rows into it
  std::string insert;  // from it into the line's table, skipping rows the line has
};

const std::vector<StagedTable>& StagedTables() {
  static const std::vector<StagedTable> staged = [] {
    std::vector<StagedTable> out;
    for (const UploadTable& table : UploadTables()) {
      const std::string staging = "pg_temp.calrec_upload_" + std::string(table.name);
      const std::string names = ColumnNames(table);
      std::string columns;
      for (const UploadColumn& c : table.columns) {
        columns += std::string(columns.empty() ? "" : ", ") + std::string(c.name) + " " + std::string(c.type);
      }
      // ON CONFLICT without a target: with a target the server would demand SELECT on the key.
      out.push_back({&table, staging, "CREATE TEMPORARY TABLE " + staging + " (" + columns + ") ON COMMIT DELETE ROWS",
                     "COPY " + staging + " (" + names + ") FROM STDIN",
                     "INSERT INTO calrec." + std::string(table.name) + " (" + names + ") SELECT " + names + " FROM " +
                         staging + " ON CONFLICT DO NOTHING"});
    }
    return out;
  }();
  return staged;
}

}  // namespace

void PgRecordStore::PrepareStaging() {
  std::string sql;
  for (const StagedTable& t : StagedTables()) {
    if (staging_ == Staging::None) {
      sql += t.create + ";\n";
    } else {
      sql += std::string(sql.empty() ? "TRUNCATE " : ", ") + t.staging;
    }
  }
  db_.Exec(sql);
}

int PgRecordStore::PutNewRows(const CopyRows& rows) {
  if (rows.records.empty()) return 0;
  const Staging before = staging_;
  try {
    PgTransaction batch(db_);
    // A record's arrival is numbered as its row comes out of the staging table: a table the
    // commit emptied gives the rows back in the order COPY wrote them.
    if (staging_ != Staging::Empty) PrepareStaging();
    long stored = 0;
    for (const StagedTable& t : StagedTables()) {
      const std::string& text = rows.*(t.table->rows);
      if (text.empty()) continue;
      db_.CopyIn(t.copy, text);
      const long inserted = db_.Exec(t.insert).affected();
      if (t.table->rows == &CopyRows::records) stored = inserted;
    }
    batch.Commit();
    staging_ = Staging::Empty;
    return static_cast<int>(stored);
  } catch (...) {
    // Tables made in the failed transaction went with it; older ones keep the batch's dead rows.
    staging_ = before == Staging::None ? Staging::None : Staging::Left;
    throw;
  }
}

std::vector<RecordSummary> PgRecordStore::List(const Filter& filter) {
  Where where = WhereOf(filter);
  std::string sql = "SELECT " + kRecordColumns +
                    ", (SELECT count(*) FROM calrec.entries e WHERE e.record_id = r.id)"
                    ", (SELECT count(*) FROM calrec.measurements m WHERE m.record_id = r.id) "
                    "FROM calrec.records r" +
                    where.sql + " ORDER BY r.started DESC, r.arrival DESC";
  if (filter.limit) {
    where.params.emplace_back(std::to_string(*filter.limit));
    sql += " LIMIT $" + std::to_string(where.params.size());
  }
  const PgResult r = db_.Exec(sql, where.params);
  std::vector<RecordSummary> out;
  out.reserve(static_cast<std::size_t>(r.rows()));
  for (int row = 0; row < r.rows(); ++row) {
    RecordSummary s;
    ReadRecordColumns(r, row, s);
    s.entries = static_cast<int>(ToInt(r.text(row, kRecordColumnCount)));
    s.measurements = static_cast<int>(ToInt(r.text(row, kRecordColumnCount + 1)));
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<Record> PgRecordStore::Load(const std::string& id) {
  std::optional<Record> found;
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  const PgResult head = db_.Exec("SELECT " + kRecordColumns + " FROM calrec.records r WHERE r.id = $1", {id});
  if (head.rows() == 0) return found;
  found.emplace();
  ReadRecordColumns(head, 0, *found);
  const PgResult entries =
      db_.Exec("SELECT " + kEntryColumns + " FROM calrec.entries e WHERE e.record_id = $1 ORDER BY e.seq", {id});
  for (int row = 0; row < entries.rows(); ++row) found->entries.push_back(ReadEntry(entries, row));
  const PgResult measurements = db_.Exec(
      "SELECT " + kMeasurementColumns + " FROM calrec.measurements m WHERE m.record_id = $1 ORDER BY m.seq", {id});
  for (int row = 0; row < measurements.rows(); ++row) {
    found->measurements.push_back(ReadMeasurement(measurements, row, 0));
  }
  snapshot.Commit();
  return found;
}

std::map<std::string, Receipt> PgRecordStore::Receipts(const std::vector<std::string>& ids) {
  std::map<std::string, Receipt> receipts;
  if (ids.empty()) return receipts;
  const PgResult r = db_.Exec("SELECT r.id, r.received_by, " + FromTimestamp("r.received") +
                                  " FROM calrec.records r WHERE r.id = ANY($1::text[])",
                              {Joined(ids)});
  for (int row = 0; row < r.rows(); ++row) {
    receipts[std::string(r.text(row, 0))] = {std::string(r.text(row, 1)), ToInt(r.text(row, 2))};
  }
  return receipts;
}

std::vector<std::string> PgRecordStore::IdsStartingWith(const std::string& prefix, int limit) {
  const PgResult r = db_.Exec("SELECT id FROM calrec.records WHERE starts_with(id, $1) ORDER BY id LIMIT $2",
                              {prefix, std::to_string(limit)});
  std::vector<std::string> ids;
  for (int row = 0; row < r.rows(); ++row) ids.emplace_back(r.text(row, 0));
  return ids;
}

void PgRecordStore::ForEachRecord(const Filter& filter, const std::function<void(const Record&)>& visit) {
  const Where where = WhereOf(filter);
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  db_.Exec("DECLARE calrec_records NO SCROLL CURSOR FOR SELECT " + kRecordColumns + " FROM calrec.records r" +
               where.sql + kOldestFirst,
           where.params);
  const std::string fetch = "FETCH " + std::to_string(kRecordChunk) + " FROM calrec_records";
  for (;;) {
    const PgResult heads = db_.Exec(fetch);
    if (heads.rows() == 0) break;
    std::vector<Record> chunk(static_cast<std::size_t>(heads.rows()));
    Column ids;
    std::map<std::string, Record*, std::less<>> byId;
    for (int row = 0; row < heads.rows(); ++row) {
      Record& record = chunk[static_cast<std::size_t>(row)];
      ReadRecordColumns(heads, row, record);
      ids.emplace_back(record.id);
      byId[record.id] = &record;
    }
    const PgParams idParam{ArrayLiteral(ids)};
    const PgResult entries = db_.Exec("SELECT " + kEntryColumns +
                                          " FROM calrec.entries e WHERE e.record_id = ANY($1::text[]) "
                                          "ORDER BY e.record_id, e.seq",
                                      idParam);
    for (int row = 0; row < entries.rows(); ++row) {
      if (auto it = byId.find(entries.text(row, 0)); it != byId.end()) {
        it->second->entries.push_back(ReadEntry(entries, row));
      }
    }
    const PgResult measurements = db_.Exec("SELECT " + kMeasurementColumns +
                                               " FROM calrec.measurements m WHERE m.record_id = ANY($1::text[]) "
                                               "ORDER BY m.record_id, m.seq",
                                           idParam);
    for (int row = 0; row < measurements.rows(); ++row) {
      if (auto it = byId.find(measurements.text(row, 0)); it != byId.end()) {
        it->second->measurements.push_back(ReadMeasurement(measurements, row, 0));
      }
    }
    for (const Record& record : chunk) visit(record);
    if (heads.rows() < kRecordChunk) break;
  }
  snapshot.Commit();
}

void PgRecordStore::ForEachHead(const Filter& filter, const std::function<void(const RecordFacts&)>& visit) {
  const Where where = WhereOf(filter);
  const std::string query = "SELECT r.id, r.dut, r.station, r.operator, " + FromTimestamp("r.started") +
                            ", r.outcome FROM calrec.records r" + where.sql + kOldestFirst;
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  ForEachSlice(db_, query, where.params, [&](const PgResult& r) {
    for (int row = 0; row < r.rows(); ++row) visit(Facts(r, row));
  });
  snapshot.Commit();
}

namespace {

// The heads a filter takes, found by arrival: entries and measurements are walked in record
// order straight from their own index, and each finds its record's facts here. Far cheaper on
// the server than joining and sorting a million rows.
class HeadsByArrival {
 public:
  HeadsByArrival(PgConnection& db, const Filter& filter) {
    const Where where = WhereOf(filter);
    const PgResult r = db.Exec("SELECT r.arrival, r.id, r.dut, r.station, r.operator, " +
                                   FromTimestamp("r.started") + ", r.outcome FROM calrec.records r" + where.sql,
                               where.params);
    heads_.reserve(static_cast<std::size_t>(r.rows()));
    for (int row = 0; row < r.rows(); ++row) {
      heads_.push_back({std::string(r.text(row, 1)), std::string(r.text(row, 2)), std::string(r.text(row, 3)),
                        std::string(r.text(row, 4)), ToInt(r.text(row, 5)),
                        Parsed(r.text(row, 6), ParseOutcome, Outcome::Interrupted)});
      byArrival_.emplace(ToInt(r.text(row, 0)), heads_.size() - 1);
    }
  }
  // The facts of the record with this arrival; null when the filter does not take it. Rows come
  // record by record, so the record of the row before is tried first.
  const RecordFacts* Find(std::int64_t arrival) {
    if (found_ && arrival == foundArrival_) return found_;
    foundArrival_ = arrival;
    const auto it = byArrival_.find(arrival);
    if (it == byArrival_.end()) return found_ = nullptr;
    const Head& h = heads_[it->second];
    facts_ = {h.id, h.dut, h.station, h.operator_, h.started, h.outcome};
    return found_ = &facts_;
  }

 private:
  struct Head {
    std::string id, dut, station, operator_;
    TimePoint started;
    Outcome outcome;
  };
  std::vector<Head> heads_;
  std::unordered_map<std::int64_t, std::size_t> byArrival_;
  RecordFacts facts_;
  const RecordFacts* found_ = nullptr;
  std::int64_t foundArrival_ = 0;
};

// The time part of a filter on a part table's copy of its record's start.
Where PartTimes(const Filter& filter, const std::string& table) {
  Where where;
  if (filter.since) where.Add(table + ".record_started >= " + ToTimestamp("?"), std::to_string(*filter.since));
  if (filter.until) where.Add(table + ".record_started < " + ToTimestamp("?"), std::to_string(*filter.until));
  return where;
}

}  // namespace

void PgRecordStore::ForEachEntry(const Filter& filter, const std::function<void(const EntryFacts&)>& visit) {
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  HeadsByArrival heads(db_, filter);
  const Where times = PartTimes(filter, "e");
  const std::string query = "SELECT e.record_arrival, e.kind, e.result, e.as_found, e.as_left FROM calrec.entries e" +
                            times.sql + " ORDER BY e.record_started, e.record_arrival, e.seq";
  // A million entries travel in binary: arrival as a big-endian bigint, the rows as their bytes.
  const auto row32 = [](const PgResult& r, int row, int column) -> std::optional<Row> {
    const std::string_view bytes = r.text(row, column);
    if (r.isNull(row, column) || bytes.size() != Row{}.size()) return std::nullopt;
    Row out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  };
  ForEachSlice(db_, query, times.params, [&](const PgResult& r) {
    for (int row = 0; row < r.rows(); ++row) {
      const RecordFacts* record = heads.Find(r.int8(row, 0));
      if (record == nullptr) continue;
      const std::optional<Row> asFound = row32(r, row, 3);
      const std::optional<Row> asLeft = row32(r, row, 4);
      EntryFacts facts;
      facts.record = *record;
      facts.kind = Parsed(r.text(row, 1), ParseEntryKind, EntryKind::CcOffset);
      facts.result = Parsed(r.text(row, 2), ParseEntryResult, EntryResult::Interrupted);
      facts.asFound = asFound ? &*asFound : nullptr;
      facts.asLeft = asLeft ? &*asLeft : nullptr;
      visit(facts);
    }
  }, /*binary=*/true);
  snapshot.Commit();
}

namespace {

// A timestamptz of a binary result (microseconds since 2000-01-01 UTC) in milliseconds since the
// epoch, rounded as FromTimestamp rounds.
TimePoint MillisecondsOf(std::int64_t serverMicroseconds) {
  constexpr std::int64_t kServerEpochMs = 946'684'800'000;
  return (serverMicroseconds + (serverMicroseconds < 0 ? -500 : 500)) / 1000 + kServerEpochMs;
}

// The tuples of a binary COPY ... TO STDOUT, one at a time as the server sends them: the fields
// of the current one, valid until the next.
class CopyTuples {
 public:
  // After `db` started the COPY.
  explicit CopyTuples(PgConnection& db) : db_(db) { Next(); }

  bool done() const { return done_; }
  std::string_view Field(std::size_t i) const { return fields_[i]; }
  std::int64_t Int8(std::size_t i) const { return static_cast<std::int64_t>(BigEndian(Field(i), 8)); }
  double Float8(std::size_t i) const {
    const std::uint64_t bits = BigEndian(Field(i), 8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  void Next() {
    for (;;) {
      const std::optional<std::string_view> data = db_.NextCopyData();
      if (!data) {
        done_ = true;
        return;
      }
      std::string_view d = *data;
      if (header_) {
        // The signature, 32 bits of flags, the header extension's length and the extension.
        static constexpr std::string_view kSignature("PGCOPY\n\377\r\n\0", 11);
        if (!d.starts_with(kSignature) || d.size() < 19) Unexpected();
        const std::uint64_t extension = BigEndian(d.substr(15), 4);
        if (d.size() - 19 < extension) Unexpected();
        d.remove_prefix(19 + extension);
        header_ = false;
      }
      if (d.empty()) continue;
      const auto count = static_cast<std::int16_t>(BigEndian(Take(d, 2), 2));
      if (count == -1) continue;  // the trailer: the end follows
      fields_.clear();
      for (int i = 0; i < count; ++i) {
        const auto length = static_cast<std::int32_t>(BigEndian(Take(d, 4), 4));
        fields_.push_back(length < 0 ? std::string_view() : Take(d, static_cast<std::size_t>(length)));
      }
      return;
    }
  }

 private:
  [[noreturn]] static void Unexpected() { throw PgError("unexpected COPY data from the line's database"); }
  static std::string_view Take(std::string_view& d, std::size_t size) {
    if (d.size() < size) Unexpected();
    const std::string_view part = d.substr(0, size);
    d.remove_prefix(size);
    return part;
  }
  static std::uint64_t BigEndian(std::string_view bytes, std::size_t size) {
    if (bytes.size() < size) Unexpected();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    return value;
  }

  PgConnection& db_;
  bool header_ = true;
  bool done_ = false;
  std::vector<std::string_view> fields_;
};

// One of the report's walks: a query in record order (its first two columns the record's start
// and arrival), sent by COPY on a connection of its own that sees the snapshot `snapshot` of the
// store's transaction, so that the walks side by side read one state of the line and the server
// works on each while calrec reads the others. COPY takes no parameters: the filter's values
// travel as bound parameters into settings of the transaction, which the query reads. The walk
// is part of the operation of `snapshotHolder`, the connection that exported the snapshot.
class RecordOrderWalk {
 public:
  RecordOrderWalk(const std::string& location, const std::atomic<bool>* stop, const PgConnection& snapshotHolder,
                  const std::string& snapshot, const Where& where, const std::string& query)
      : db_(location, 10, stop) {
    db_.ShareOperationWith(snapshotHolder);
    db_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    db_.Exec("SET TRANSACTION SNAPSHOT '" + snapshot + "'");
    std::string sql = query;
    if (!where.params.empty()) {
      std::string settings;
      for (std::size_t n = where.params.size(); n > 0; --n) {
        const std::string param = "$" + std::to_string(n);
        const std::string setting = "calrec.walk_" + std::to_string(n);
        settings += std::string(settings.empty() ? "SELECT " : ", ") + "set_config('" + setting + "', " + param + ", true)";
        for (std::size_t at = sql.find(param); at != std::string::npos; at = sql.find(param, at)) {
          sql.replace(at, param.size(), "current_setting('" + setting + "')");
        }
      }
      db_.Exec(settings, where.params);
    }
    db_.StartCopyOut("COPY (" + sql + ") TO STDOUT (FORMAT binary)");
    tuples_.emplace(db_);
    Keep();
  }

  bool done() const { return tuples_->done(); }
  const CopyTuples& row() const { return *tuples_; }
  // The current row's record: the server's microseconds of its start, then its arrival.
  const std::pair<std::int64_t, std::int64_t>& key() const { return key_; }
  void Next() {
    tuples_->Next();
    Keep();
  }

 private:
  void Keep() {
    if (!tuples_->done()) key_ = {tuples_->Int8(0), tuples_->Int8(1)};
  }

  PgConnection db_;
  std::optional<CopyTuples> tuples_;
  std::pair<std::int64_t, std::int64_t> key_;
};

// The snapshot pg_export_snapshot() named: hexadecimal digits and dashes, checked before the
// name goes into SET TRANSACTION SNAPSHOT, which takes no parameter.
std::string SnapshotName(const PgResult& r) {
  const std::string_view name = r.rows() == 1 ? r.text(0, 0) : std::string_view();
  const bool plain = !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-';
  });
  if (!plain) throw PgError("unexpected snapshot name from the line's database");
  return std::string(name);
}

}  // namespace

// One snapshot; the heads, the as-left rows of done entries and the measured values each walked
// in record order from its own index, side by side, so that a record's rows meet its head
// without any head being held: the memory this takes does not grow with the records.
void PgRecordStore::ForEachReportRow(const Filter& filter, const ReportRows& rows) {
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  const std::string name = SnapshotName(db_.Exec("SELECT pg_export_snapshot()"));
  const Where where = WhereOf(filter);
  RecordOrderWalk heads(location_, stop_, db_, name, where,
                        "SELECT r.started, r.arrival, r.id, r.dut, r.station, r.operator, r.outcome "
                        "FROM calrec.records r" + where.sql + " ORDER BY r.started, r.arrival");
  const Where entryTimes = PartTimes(filter, "e");
  RecordOrderWalk entries(location_, stop_, db_, name, entryTimes,
                          "SELECT e.record_started, e.record_arrival, e.kind, e.as_left FROM calrec.entries e" +
                              entryTimes.sql + (entryTimes.sql.empty() ? " WHERE" : " AND") +
                              " ((e.result = 'done' AND e.as_left IS NOT NULL) OR e.kind = 'restore')"
                              " ORDER BY e.record_started, e.record_arrival, e.seq");
  const Where measurementTimes = PartTimes(filter, "m");
  RecordOrderWalk measurements(location_, stop_, db_, name, measurementTimes,
                               "SELECT m.record_started, m.record_arrival, m.name, m.value FROM calrec.measurements m" +
                                   measurementTimes.sql + (measurementTimes.sql.empty() ? " WHERE" : " AND") +
                                   " m.value IS NOT NULL ORDER BY m.record_started, m.record_arrival, m.seq");
  // A record's as-left rows wait here until its head, which says whether it is a restore. The
  // line holds closed records only (a station uploads a record once it is closed), so none is open.
  std::vector<std::pair<EntryKind, Row>> adjusted;
  for (; !heads.done(); heads.Next()) {
    const CopyTuples& h = heads.row();
    const auto key = heads.key();
    RecordFacts record{h.Field(2), h.Field(3), h.Field(4), h.Field(5), MillisecondsOf(key.first),
                       Parsed(h.Field(6), ParseOutcome, Outcome::Interrupted)};
    adjusted.clear();
    // Parts before the head's are of records the filter does not take.
    for (; !entries.done() && entries.key() <= key; entries.Next()) {
      if (entries.key() < key) continue;
      const EntryKind kind = Parsed(entries.row().Field(2), ParseEntryKind, EntryKind::CcOffset);
      const std::string_view bytes = entries.row().Field(3);
      Row left{};
      if (kind == EntryKind::Restore) {
        record.restore = true;
      } else if (bytes.size() == left.size()) {
        std::copy(bytes.begin(), bytes.end(), left.begin());
        adjusted.emplace_back(kind, left);
      }
    }
    rows.head(record);
    for (const auto& [kind, left] : adjusted) rows.adjusted(record, kind, left);
    for (; !measurements.done() && measurements.key() <= key; measurements.Next()) {
      if (measurements.key() < key) continue;
      rows.measured(record, measurements.row().Field(2), measurements.row().Float8(3));
    }
  }
  snapshot.Commit();
}

void PgRecordStore::ForEachMeasurement(const Filter& filter,
                                       const std::function<void(const RecordFacts&, const Measurement&)>& visit) {
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  HeadsByArrival heads(db_, filter);
  const Where times = PartTimes(filter, "m");
  const std::string query = "SELECT m.record_arrival, m.seq, m.name, m.value, m.low, m.high, m.pass "
                            "FROM calrec.measurements m" +
                            times.sql + " ORDER BY m.record_started, m.record_arrival, m.seq";
  ForEachSlice(db_, query, times.params, [&](const PgResult& r) {
    for (int row = 0; row < r.rows(); ++row) {
      const RecordFacts* record = heads.Find(ToInt(r.text(row, 0)));
      if (record != nullptr) visit(*record, ReadMeasurement(r, row, 0));
    }
  });
  snapshot.Commit();
}

// The kept sums and counts of the window's days and its newest start, in one snapshot. A restore
// is found by its entry of kind restore, through an index of those alone.
std::optional<KeptDaySums> PgRecordStore::KeptSums(const Filter& filter) {
  Filter window;
  window.station = filter.station;
  window.since = filter.since;
  window.until = filter.until;
  const std::string firstDay = window.since ? FormatTime(*window.since).substr(0, 10) : "";
  const std::string lastDay = window.until ? FormatTime(*window.until - 1).substr(0, 10) : "";
  const std::string station = window.station.value_or("");
  PgTransaction snapshot(db_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  KeptDaySums kept;
  kept.figures = ReadFigureDaySums(db_, firstDay, lastDay, station);
  const std::string days = " " + DaysAndStation(firstDay, lastDay, station);
  const PgResult r = db_.Exec(
      "SELECT station, day::text, outcome, false, n FROM calrec.record_day_counts WHERE" + days +
          " UNION ALL SELECT station, day::text, outcome, true, count(*) FROM"
          " (SELECT DISTINCT r.id, r.station, (r.started AT TIME ZONE 'UTC')::date AS day, r.outcome"
          "  FROM calrec.entries e JOIN calrec.records r ON r.id = e.record_id WHERE e.kind = 'restore') x WHERE" +
          days + " GROUP BY 1, 2, 3",
      {firstDay, lastDay, station});
  for (int row = 0; row < r.rows(); ++row) {
    kept.records.push_back({std::string(r.text(row, 0)), std::string(r.text(row, 1)),
                            Parsed(r.text(row, 2), ParseOutcome, Outcome::Interrupted), r.text(row, 3) == "t",
                            ToInt(r.text(row, 4))});
  }
  const Where where = WhereOf(window);
  const PgResult newest = db_.Exec("SELECT " + FromTimestamp("r.started") + " FROM calrec.records r" + where.sql +
                                       " ORDER BY r.started DESC LIMIT 1",
                                   where.params);
  if (newest.rows() == 1) kept.newest = ToInt(newest.text(0, 0));
  snapshot.Commit();
  return kept;
}

}  // namespace kv::records
