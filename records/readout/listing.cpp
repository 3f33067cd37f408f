// Records as text, CSV and JSON lines.
#include "records/readout/listing.h"

#include <cmath>
#include <cstdio>

#include "formats/csv_cell.h"
#include "formats/escaped_text.h"
#include "formats/utf8_text.h"
#include "records/model/constants.h"

namespace kv::records {

namespace {

// A JSON string. Bytes that are not UTF-8 (a record kept before such text was refused at
// input) become U+FFFD, so that every line stays valid JSON.
std::string Json(std::string_view s) {
  // Bytes below 0x80 are escaped as JSON requires. A lead byte of a valid UTF-8 sequence copies
  // the whole sequence and skips its continuation bytes.
  std::string out = "\"";
  for (std::size_t at = 0; at < s.size(); ++at) {
    const char c = s[at];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const std::size_t length = Utf8SequenceLength(s.substr(at));
      // A length of 0 marks an invalid sequence. Only its first byte is replaced and the scan
      // resumes at the next byte, so two stray bytes give two U+FFFD.
      if (length == 0) {
        out += "\\ufffd";
        continue;
      }
      out += s.substr(at, length);
      // length - 1, because the loop's ++at supplies the last step.
      at += length - 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A CSV cell: never a formula in a spreadsheet.
std::string Csv(std::string_view cell) { return CsvCell(cell); }

// %.10g keeps ten significant digits and drops trailing zeros: 3.5 gives "3.5", 1234567.891 stays
// whole, and 0.00001 gives "1e-05".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// A missing limit shows as "-", so a measurement line keeps its five space-separated fields.
std::string OptionalNumber(const std::optional<double>& v) { return v ? Number(*v) : "-"; }

// Splits RowHex's text into byte pairs: "0A1B2C" gives "0A 1B 2C".
std::string SpacedHex(const Row& row) {
  std::string hex = RowHex(row);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out += ' ';
    out += hex.substr(i, 2);
  }
  return out;
}

std::string MeasurementValue(const Measurement& m) {
  if (!m.value) return "-";
  // The calibration mode is a flag: any non-zero value reads "on".
  if (m.name == "calibration-mode") return *m.value != 0 ? "on" : "off";
  return Number(*m.value);
}

// "<name> <value> <low> <high> pass|fail", for example "voltage 3700 3650 3750 pass", with "-" for
// a missing number.
std::string MeasurementLine(const Measurement& m) {
  return m.name + " " + MeasurementValue(m) + " " + OptionalNumber(m.low) + " " + OptionalNumber(m.high) + " " +
         (m.pass ? "pass" : "fail");
}

// No row gives no constants, which PrintRecord and ExportCsv turn into "-" or empty cells.
std::vector<NamedText> Constants(const std::optional<Row>& row) {
  return row ? DecodeConstants(*row) : std::vector<NamedText>{};
}

// The columns every export row starts with: the record's own fields.
constexpr const char* kRecordFields[] = {"id",       "started", "ended",    "dut",   "station",
                                         "operator", "gauge",   "software", "device", "firmware",
                                         "build",    "version", "outcome"};

// Same order as kRecordFields. ExportJsonl pairs the two by index, so they must change together.
std::vector<std::string> RecordValues(const Record& r) {
  return {r.id,          FormatTime(r.started), FormatTime(r.ended),  r.meta.dut,
          r.meta.station, r.meta.operator_,     r.meta.gauge,         r.meta.software,
          r.identity.device, r.identity.firmware, r.identity.build,   r.identity.version,
          std::string(Name(r.outcome))};
}

// Pairs joined as "a=1;b=2"; an empty list gives empty text.
std::string Joined(const std::vector<NamedText>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ";") + i.name + "=" + i.value;
  return out;
}

// The verify measurements, one CSV column each, with their units.
struct VerifyColumn {
  // Matched against Measurement::name; header is the CSV column title with its unit.
  const char* name;
  const char* header;
};
// This order sets both the CSV header and the cells VerifyCells writes.
constexpr VerifyColumn kVerifyColumns[] = {{"voltage", "voltage (mV)"},
                                           {"temp0", "temp0 (°C)"},
                                           {"temp1", "temp1 (°C)"},
                                           {"current", "current (mA)"},
                                           {"calibration-mode", "calibration-mode (on/off)"}};

// One cell per verify column, each led by a comma, empty where the record has no value of that
// name. The five columns always add five cells, so the rows line up with the header.
std::string VerifyCells(const Record& r) {
  std::string out;
  for (const VerifyColumn& c : kVerifyColumns) {
    out += ',';
    for (const auto& m : r.measurements) {
      if (m.name == c.name && m.value) out += MeasurementValue(m);
    }
  }
  return out;
}

// All measurements in one cell's text, as MeasurementLine gives them, joined by ';'.
std::string VerifyText(const Record& r) {
  std::string out;
  for (const auto& m : r.measurements) out += (out.empty() ? "" : ";") + MeasurementLine(m);
  return out;
}

}  // namespace

// inProgress replaces the outcome. Text fields go through QuoteText, and entries and verify are
// counts of the summary.
std::string ListLine(const RecordSummary& s, bool inProgress) {
  return s.id + " " + FormatTime(s.started) + " " + (inProgress ? "in progress" : std::string(Name(s.outcome))) +
         " dut=" + QuoteText(s.meta.dut) + " station=" + QuoteText(s.meta.station) +
         " operator=" + QuoteText(s.meta.operator_) + " gauge=" + QuoteText(s.meta.gauge) +
         " entries=" + std::to_string(s.entries) + " verify=" + std::to_string(s.measurements);
}

// Starts with a space so it can be appended to a ListLine.
std::string ReceiptFields(const std::optional<Receipt>& receipt) {
  if (!receipt) return " received_by=- received=-";
  return " received_by=" + QuoteText(receipt->by) + " received=" + FormatTime(receipt->at);
}

void PrintRecord(std::ostream& out, const Record& r, bool inProgress) {
  out << "record " << r.id << "\n"
      << "started " << FormatTime(r.started) << "\n"
      << "ended " << (r.ended != 0 ? FormatTime(r.ended) : "-") << "\n"
      << "outcome " << (inProgress ? std::string_view("in progress") : Name(r.outcome)) << "\n"
      << "dut " << QuoteText(r.meta.dut) << "\n"
      << "station " << QuoteText(r.meta.station) << "\n"
      << "operator " << QuoteText(r.meta.operator_) << "\n"
      << "gauge " << QuoteText(r.meta.gauge) << "\n"
      << "software " << QuoteText(r.meta.software) << "\n"
      << "identity device=" << QuoteText(r.identity.device) << " firmware=" << QuoteText(r.identity.firmware)
      << " build=" << QuoteText(r.identity.build) << " version=" << QuoteText(r.identity.version) << "\n";
  // Per entry: a header line, then the inputs, measured values and messages, each indented, then
  // both rows in spaced hex or "-".
  for (const auto& e : r.entries) {
    out << "entry " << e.seq << " " << Name(e.kind) << " " << Name(e.result) << " started=" << FormatTime(e.started)
        << " ended=" << (e.ended != 0 ? FormatTime(e.ended) : "-") << "\n";
    for (const auto& i : e.inputs) out << "  input " << i.name << " " << QuoteText(i.value) << "\n";
    for (const auto& m : e.measured) out << "  measured " << m.name << " " << QuoteText(m.value) << "\n";
    for (const auto& m : e.messages) {
      out << "  message " << m.title << "|" << m.icon << "|" << QuoteText(m.text) << "\n";
    }
    out << "  asFound " << (e.asFound ? SpacedHex(*e.asFound) : "-") << "\n";
    out << "  asLeft  " << (e.asLeft ? SpacedHex(*e.asLeft) : "-") << "\n";
    const auto before = Constants(e.asFound);
    const auto after = Constants(e.asLeft);
    // An entry with neither row gets no constant table.
    if (before.empty() && after.empty()) continue;
    // Columns of 32, 16 and 16 characters. snprintf cuts anything longer than the 160-byte buffer.
    char line[160];
    std::snprintf(line, sizeof line, "  %-32s %16s %16s\n", "constant", "before", "after");
    out << line;
    // Every constant gets a row, with "-" for a side without a decoded value. "changed" needs both
    // sides present and different, so a missing as-left never reads as a change.
    for (std::size_t i = 0; i < kConstantCount; ++i) {
      const std::string b = i < before.size() ? before[i].value : "-";
      const std::string a = i < after.size() ? after[i].value : "-";
      std::snprintf(line, sizeof line, "  %-32s %16s %16s%s\n", ConstantNames()[i].c_str(), b.c_str(), a.c_str(),
                    !before.empty() && !after.empty() && a != b ? "  changed" : "");
      out << line;
    }
  }
  for (const auto& m : r.measurements) out << "measurement " << MeasurementLine(m) << "\n";
}

// Writes a header, then one row per entry. Each row repeats the record's fields and ends in the
// verify text and cells, so a record's measurements appear on every one of its rows.
void ExportCsv(std::ostream& out, RecordStore& store, const Filter& filter) {
  std::string header;
  for (const char* f : kRecordFields) header += std::string(header.empty() ? "" : ",") + f;
  header += ",seq,kind,entryStarted,entryEnded,result,inputs,measured,messages,asFound,asLeft";
  // Each constant gets a before column and then, in the next loop, an after column, both named
  // through Csv like any cell.
  for (const auto& name : ConstantNames()) header += "," + Csv("before:" + name);
  for (const auto& name : ConstantNames()) header += "," + Csv("after:" + name);
  out << header << ",verify";
  for (const VerifyColumn& c : kVerifyColumns) out << "," << c.header;
  out << "\n";
  store.ForEachRecord(filter, [&](const Record& r) {
    std::string head;
    for (const auto& v : RecordValues(r)) head += (head.empty() ? "" : ",") + Csv(v);
    auto row = [&](const Entry* e) {
      std::string line = head;
      if (e == nullptr) {
        // Empty cells for the ten entry columns (seq to asLeft) and for every before and after
        // constant, so the row has as many cells as the header.
        line += std::string(10 + 2 * kConstantCount, ',');
      } else {
        std::string messages;
        // An entry's message texts go into one cell, separated by newlines.
        for (const auto& m : e->messages) messages += (messages.empty() ? "" : "\n") + m.text;
        line += "," + std::to_string(e->seq) + "," + std::string(Name(e->kind)) + "," + FormatTime(e->started) + "," +
                FormatTime(e->ended) + "," + std::string(Name(e->result)) + "," + Csv(Joined(e->inputs)) + "," +
                Csv(Joined(e->measured)) + "," + Csv(messages) + "," + (e->asFound ? RowHex(*e->asFound) : "") + "," +
                (e->asLeft ? RowHex(*e->asLeft) : "");
        const auto before = Constants(e->asFound);
        const auto after = Constants(e->asLeft);
        // A missing or short row leaves its constant cells empty.
        for (std::size_t i = 0; i < kConstantCount; ++i) line += "," + (i < before.size() ? before[i].value : "");
        for (std::size_t i = 0; i < kConstantCount; ++i) line += "," + (i < after.size() ? after[i].value : "");
      }
      out << line << "," << Csv(VerifyText(r)) << VerifyCells(r) << "\n";
    };
    // A record without entries still gives one row.
    if (r.entries.empty()) row(nullptr);
    for (const auto& e : r.entries) row(&e);
  });
}

// One JSON object per line and per entry, each with the same keys in the same order, then the
// record's verify list.
void ExportJsonl(std::ostream& out, RecordStore& store, const Filter& filter) {
  auto object = [](const std::vector<NamedText>& items) {
    std::string o = "{";
    // o.size() > 1 tells whether a pair already follows the opening brace.
    for (const auto& i : items) o += (o.size() > 1 ? "," : "") + Json(i.name) + ":" + Json(i.value);
    return o + "}";
  };
  auto jsonNumber = [](const std::optional<double>& v) { return v ? Number(*v) : std::string("null"); };
  // The constants as numbers, by name.
  auto constants = [](const std::optional<Row>& row) {
    // null for an absent row. Otherwise every constant by name, as the number ConstantValue gives
    // rather than its decoded text.
    if (!row) return std::string("null");
    std::string o = "{";
    for (std::size_t i = 0; i < kConstantCount; ++i) {
      o += (i > 0 ? "," : "") + Json(ConstantNames()[i]) + ":" + Number(ConstantValue(*row, i));
    }
    return o + "}";
  };
  // A measurement's value as CSV shows it: a number, or on/off for the calibration mode.
  auto verifyValue = [&](const Measurement& m) {
    // The calibration mode becomes the JSON string "on" or "off"; every other value is a number or
    // null.
    if (m.value && m.name == "calibration-mode") return Json(MeasurementValue(m));
    return jsonNumber(m.value);
  };
  store.ForEachRecord(filter, [&](const Record& r) {
    std::string head = "{";
    const auto values = RecordValues(r);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Index 2 of kRecordFields is "ended": an empty ended text becomes null, while other empty
      // fields stay "".
      head += (i > 0 ? "," : "") + Json(kRecordFields[i]) + ":" +
              (values[i].empty() && (i == 2) ? std::string("null") : Json(values[i]));
    }
    std::string verify = "[";
    for (const auto& m : r.measurements) {
      // Each measurement is an object with name, value, low, high and a "pass" or "fail" verdict.
      verify += (verify.size() > 1 ? "," : "") + std::string("{\"name\":") + Json(m.name) +
                ",\"value\":" + verifyValue(m) + ",\"low\":" + jsonNumber(m.low) + ",\"high\":" +
                jsonNumber(m.high) + ",\"verdict\":" + (m.pass ? "\"pass\"" : "\"fail\"") + "}";
    }
    verify += "]";
    auto line = [&](const Entry* e) {
      std::string o = head;
      if (e == nullptr) {
        // Every object carries the same keys: an entry's are null.
        o += ",\"seq\":null,\"kind\":null,\"entryStarted\":null,\"entryEnded\":null,\"result\":null,"
             "\"inputs\":null,\"measured\":null,\"messages\":null,\"asFound\":null,\"asLeft\":null,"
             "\"constantsBefore\":null,\"constantsAfter\":null";
      } else {
        std::string messages = "[";
        for (const auto& m : e->messages) {
          messages += (messages.size() > 1 ? "," : "") + std::string("{\"title\":") + Json(m.title) +
                      ",\"icon\":" + Json(m.icon) + ",\"text\":" + Json(m.text) + "}";
        }
        messages += "]";
        o += ",\"seq\":" + std::to_string(e->seq) + ",\"kind\":" + Json(Name(e->kind)) +
             ",\"entryStarted\":" + Json(FormatTime(e->started)) +
             ",\"entryEnded\":" + (e->ended != 0 ? Json(FormatTime(e->ended)) : "null") +
             ",\"result\":" + Json(Name(e->result)) + ",\"inputs\":" + object(e->inputs) +
             ",\"measured\":" + object(e->measured) + ",\"messages\":" + messages +
             ",\"asFound\":" + (e->asFound ? Json(RowHex(*e->asFound)) : "null") +
             ",\"asLeft\":" + (e->asLeft ? Json(RowHex(*e->asLeft)) : "null") +
             ",\"constantsBefore\":" + constants(e->asFound) + ",\"constantsAfter\":" + constants(e->asLeft);
      }
      // The record's verify list closes every object, so each entry line carries it.
      out << o << ",\"verify\":" << verify << "}\n";
    };
    if (r.entries.empty()) line(nullptr);
    for (const auto& e : r.entries) line(&e);
  });
}

}  // namespace kv::records
