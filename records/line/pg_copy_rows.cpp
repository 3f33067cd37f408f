// COPY's text format: fields split by tabs, rows by newlines, NULL as \N, and backslash, tab,
// newline and carriage return inside a field escaped with a backslash.
#include "records/line/pg_copy_rows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <utility>

namespace kv::records {

namespace {

constexpr std::int64_t kDayMs = 86400000;

// Each table's columns, in the order the writers below put their fields.
constexpr UploadColumn kRecordColumns[] = {
    {"id", "text"},        {"started", "timestamptz"}, {"ended", "timestamptz"}, {"dut", "text"},
    {"station", "text"},   {"operator", "text"},       {"gauge", "text"},        {"software", "text"},
    {"device", "text"},    {"firmware", "text"},       {"build", "text"},        {"version", "text"},
    {"outcome", "text"}};
constexpr UploadColumn kEntryColumns[] = {
    {"record_id", "text"},        {"seq", "integer"},           {"kind", "text"},
    {"started", "timestamptz"},   {"ended", "timestamptz"},     {"result", "text"},
    {"as_found", "bytea"},        {"as_left", "bytea"},         {"input_names", "text[]"},
    {"input_values", "text[]"},   {"measured_names", "text[]"}, {"measured_values", "text[]"},
    {"message_titles", "text[]"}, {"message_icons", "text[]"},  {"message_texts", "text[]"}};
constexpr UploadColumn kMeasurementColumns[] = {
    {"record_id", "text"}, {"seq", "integer"},         {"name", "text"},           {"value", "double precision"},
    {"low", "double precision"}, {"high", "double precision"}, {"pass", "boolean"}};

const UploadTable kUploadTables[] = {{"records", kRecordColumns, &CopyRows::records},
                                     {"entries", kEntryColumns, &CopyRows::entries},
                                     {"measurements", kMeasurementColumns, &CopyRows::measurements}};

// A day counted from 1970-01-01 as a date of the proleptic Gregorian calendar, for every day
// that milliseconds in 64 bits reach (std::chrono's years end at 32767); year 0 is 1 BC.
struct CivilDate {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
};
constexpr CivilDate CivilFromDays(std::int64_t days) {
  // Counted in 400-year eras from 0000-03-01, so that a leap day ends its year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, dayOfYear - (153 * monthFromMarch + 2) / 5 + 1};
}

// A few characters to look for, one table lookup per character of a text.
class CharSet {
 public:
  explicit constexpr CharSet(std::string_view chars) {
    for (const char c : chars) in_[static_cast<unsigned char>(c)] = true;
  }
  // The first one in `text` from `at` on, or text.size().
  constexpr std::size_t Find(std::string_view text, std::size_t at) const {
    while (at < text.size() && !in_[static_cast<unsigned char>(text[at])]) ++at;
    return at;
  }

 private:
  bool in_[256] = {};
};

class RowWriter {
 public:
  explicit RowWriter(std::string& out) : out_(out) {}

  void Text(std::string_view text) {
    Separate();
    Escaped(text);
  }
  void Null() {
    Separate();
    out_ += "\\N";
  }
  void Integer(std::int64_t value) {
    Separate();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }
  void Number(const std::optional<double>& value) {
    if (!value) return Null();
    Separate();
    char buffer[32];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *value).ptr);
  }
  // Milliseconds since the epoch as an ISO UTC time; 0 is NULL where `zeroIsNull`. A year
  // before 1 as the server writes it: 1 BC is year 0.
  void Time(TimePoint t, bool zeroIsNull) {
    if (t == 0 && zeroIsNull) return Null();
    Separate();
    const std::int64_t millisOfDay = ((t % kDayMs) + kDayMs) % kDayMs;
    const CivilDate date = CivilFromDays(t / kDayMs - (t % kDayMs < 0 ? 1 : 0));
    const bool beforeTheEra = date.year < 1;
    const std::int64_t year = beforeTheEra ? 1 - date.year : date.year;
    if (year < 1000) out_.append(year < 10 ? 3 : year < 100 ? 2 : 1, '0');
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, year).ptr);
    // -MM-DD HH:MM:SS.mmm+00
    char text[] = "-00-00 00:00:00.000+00";
    Digits(text + 1, date.month, 2);
    Digits(text + 4, date.day, 2);
    Digits(text + 7, millisOfDay / 3600000, 2);
    Digits(text + 10, millisOfDay / 60000 % 60, 2);
    Digits(text + 13, millisOfDay / 1000 % 60, 2);
    Digits(text + 16, millisOfDay % 1000, 3);
    out_.append(text, sizeof text - 1);
    if (beforeTheEra) out_ += " BC";
  }
  // A bytea in hex: \x and the digits, its backslash escaped for COPY.
  void Bytes(const std::optional<Row>& row) {
    if (!row) return Null();
    Separate();
    static constexpr char kHex[] = "0123456789abcdef";
    char text[3 + 2 * std::tuple_size_v<Row>] = {'\\', '\\', 'x'};
    char* at = text + 3;
    for (const std::uint8_t b : *row) {
      *at++ = kHex[b >> 4];
      *at++ = kHex[b & 0x0F];
    }
    out_.append(text, sizeof text);
  }
  // A text[] from one member of each element: {"a","b"}, quoted and escaped as an array
  // literal, then escaped for COPY.
  template <typename Items, typename Member>
  void Array(const Items& items, Member member) {
    Separate();
    out_ += '{';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      Element(item.*member);
    }
    out_ += '}';
  }
  // The same from field `field` of each line of a list in the station's text form (see
  // text_lists.h): unescaped and escaped again in one pass.
  void ListArray(std::string_view list, std::size_t field) {
    Separate();
    if (list.empty()) {
      out_ += "{}";
      return;
    }
    // At most 4 characters for each of the list's (a backslash) and the braces and quotes: a
    // short list is written on the stack and appended in one piece.
    const std::size_t most = 4 * list.size() + 4;
    char local[512];
    if (most <= sizeof local) {
      const char* end = WriteListArray(list, field, local);
      out_.append(local, static_cast<std::size_t>(end - local));
      return;
    }
    const std::size_t start = out_.size();
    out_.resize(start + most);
    const char* end = WriteListArray(list, field, out_.data() + start);
    out_.resize(static_cast<std::size_t>(end - out_.data()));
  }
  void End() {
    out_ += '\n';
    first_ = true;
  }

 private:
  void Separate() {
    if (!first_) out_ += '\t';
    first_ = false;
  }
  // The array of ListArray at `w`, a non-empty list; returns its end.
  static char* WriteListArray(std::string_view list, std::size_t field, char* w) {
    const auto put = [&](char c) {
      switch (c) {
        case '"': w = std::copy_n("\\\\\"", 3, w); break;     // \" in the literal, its backslash doubled
        case '\\': w = std::copy_n("\\\\\\\\", 4, w); break;  // \\ in the literal, each doubled
        case '\t': w = std::copy_n("\\t", 2, w); break;
        case '\n': w = std::copy_n("\\n", 2, w); break;
        case '\r': w = std::copy_n("\\r", 2, w); break;
        default: *w++ = c;
      }
    };
    *w++ = '{';
    *w++ = '"';
    std::size_t at = 0;  // the field of the line the walk is in
    for (std::size_t i = 0; i < list.size(); ++i) {
      const char c = list[i];
      if (c == '\\') {
        if (i + 1 == list.size()) {
          if (at == field) put(c);  // a backslash at the very end stands for itself
          break;
        }
        const char e = list[++i];
        if (at == field) put(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else if (c == '\n') {
        w = std::copy_n("\",\"", 3, w);
        at = 0;
      } else if (c == '\t') {
        ++at;
      } else if (at == field) {
        put(c);
      }
    }
    *w++ = '"';
    *w++ = '}';
    return w;
  }
  // One element of an array literal, quoted.
  void Element(std::string_view text) {
    out_ += '"';
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = kArrayEscaped.Find(text, at);
      out_.append(text.data() + at, end - at);
      if (end == text.size()) break;
      const char c = text[end];
      if (c == '"') {
        out_ += "\\\\\"";  // \" in the literal, its backslash doubled for COPY
      } else if (c == '\\') {
        out_ += "\\\\\\\\";  // \\ in the literal, each doubled for COPY
      } else {
        EscapedChar(c);
      }
      at = end + 1;
    }
    out_ += '"';
  }
  // `value` (0 or more, below 10^width) in exactly `width` decimal digits at `at`.
  static void Digits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  }
  void EscapedChar(char c) {
    switch (c) {
      case '\\': out_ += "\\\\"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      default: out_ += c;
    }
  }
  // Runs without a character to escape (nearly every field) go in one piece.
  void Escaped(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = kEscaped.Find(text, at);
      out_.append(text.data() + at, end - at);
      if (end == text.size()) break;
      EscapedChar(text[end]);
      at = end + 1;
    }
  }

  // What COPY's text format escapes in a field, and what an array literal adds to it.
  static constexpr CharSet kEscaped{"\\\t\n\r"};
  static constexpr CharSet kArrayEscaped{"\\\t\n\r\""};

  std::string& out_;
  bool first_ = true;
};

// The rows of each table, written alike from a record and from the station's stored rows, their
// fields in the order of the table's columns above.
void WriteHead(std::string& out, const StoredHead& h) {
  RowWriter record(out);
  record.Text(h.id);
  record.Time(h.started, false);
  record.Time(h.ended, true);
  for (const std::string_view text :
       {h.dut, h.station, h.operator_, h.gauge, h.software, h.device, h.firmware, h.build, h.version}) {
    record.Text(text);
  }
  record.Text(Name(h.outcome));
  record.End();
}

// An entry's fields up to its lists, which each source writes from its own form.
void WriteEntryFields(RowWriter& entry, const StoredEntry& e) {
  entry.Text(e.recordId);
  entry.Integer(e.seq);
  entry.Text(Name(e.kind));
  entry.Time(e.started, false);
  entry.Time(e.ended, true);
  entry.Text(Name(e.result));
  entry.Bytes(e.asFound);
  entry.Bytes(e.asLeft);
}

void WriteMeasurement(std::string& out, const StoredMeasurement& m) {
  RowWriter measurement(out);
  measurement.Text(m.recordId);
  measurement.Integer(m.seq);
  measurement.Text(m.name);
  measurement.Number(m.value);
  measurement.Number(m.low);
  measurement.Number(m.high);
  measurement.Text(m.pass ? "t" : "f");
  measurement.End();
}

StoredHead HeadOf(const Record& r) {
  return {r.id,
          r.started,
          r.ended,
          r.meta.dut,
          r.meta.station,
          r.meta.operator_,
          r.meta.gauge,
          r.meta.software,
          r.identity.device,
          r.identity.firmware,
          r.identity.build,
          r.identity.version,
          r.outcome};
}

}  // namespace

std::span<const UploadTable> UploadTables() { return kUploadTables; }

std::string ColumnNames(const UploadTable& table) {
  std::string names;
  for (const UploadColumn& column : table.columns) {
    if (!names.empty()) names += ", ";
    names += column.name;
  }
  return names;
}

CopyRows ToCopyRows(std::span<const Record> records) {
  CopyRows rows;
  for (const Record& r : records) {
    WriteHead(rows.records, HeadOf(r));
    for (const Entry& e : r.entries) {
      RowWriter entry(rows.entries);
      WriteEntryFields(entry, {r.id, e.seq, e.kind, e.result, e.started, e.ended, e.asFound, e.asLeft, {}, {}, {}});
      entry.Array(e.inputs, &NamedText::name);
      entry.Array(e.inputs, &NamedText::value);
      entry.Array(e.measured, &NamedText::name);
      entry.Array(e.measured, &NamedText::value);
      entry.Array(e.messages, &Message::title);
      entry.Array(e.messages, &Message::icon);
      entry.Array(e.messages, &Message::text);
      entry.End();
    }
    for (const Measurement& m : r.measurements) {
      WriteMeasurement(rows.measurements, {r.id, m.seq, m.name, m.value, m.low, m.high, m.pass});
    }
  }
  return rows;
}

StoredCopyRows::StoredCopyRows(CopyRows reuse) : rows_(std::move(reuse)) {
  rows_.records.clear();
  rows_.entries.clear();
  rows_.measurements.clear();
}

void StoredCopyRows::Head(const StoredHead& h) { WriteHead(rows_.records, h); }

void StoredCopyRows::Entry(const StoredEntry& e) {
  RowWriter entry(rows_.entries);
  WriteEntryFields(entry, e);
  entry.ListArray(e.inputs, 0);
  entry.ListArray(e.inputs, 1);
  entry.ListArray(e.measured, 0);
  entry.ListArray(e.measured, 1);
  entry.ListArray(e.messages, 0);
  entry.ListArray(e.messages, 1);
  entry.ListArray(e.messages, 2);
  entry.End();
}

void StoredCopyRows::Measurement(const StoredMeasurement& m) { WriteMeasurement(rows_.measurements, m); }

}  // namespace kv::records
