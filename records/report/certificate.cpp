// A pack's calibration certificate from its record.
#include "records/report/certificate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "control/panel.h"
#include "formats/escaped_text.h"
#include "formats/utf8_text.h"
#include "records/model/constants.h"
#include "records/report/html_text.h"

namespace kv::records {

namespace {

// Text that CertificateMark puts before the record id and FindCertificateMark searches for in a
// file's bytes. Changing it means marks in certificates already made are no longer found.
constexpr std::string_view kMarkPrefix = "kv61730cal-certificate record=";

// The actual value boxes a calibration is made from, as a certificate names them, with units.
struct ActualBox {
  std::string_view box;
  std::string_view name;
  std::string_view unit;
};
// ActualValues walks these boxes in this order for each entry, so one entry's rows always follow
// it. A box whose "source BOX" input the entry lacks gets no row.
constexpr ActualBox kActualBoxes[] = {
    {ctl::kActualVoltage, "pack voltage", "mV"},
    {ctl::kActualTemp0, "temperature 0 (internal sensor)", "°C"},
    {ctl::kActualTemp1, "temperature 1 (external sensor)", "°C"},
    {ctl::kActualCurrent, "pack current", "mA"},
};

// The verify measurements with their units, as the certificate names them.
struct MeasurementName {
  std::string_view name;
  std::string_view label;
  std::string_view unit;
};
// Verify looks each measurement name up here for its label and unit. A name not listed keeps its
// own name as label and has no unit. "calibration-mode" has no unit because Verify prints it as on
// or off.
constexpr MeasurementName kMeasurementNames[] = {
    {"voltage", "pack voltage", "mV"},
    {"temp0", "temperature 0 (internal sensor)", "°C"},
    {"temp1", "temperature 1 (external sensor)", "°C"},
    {"current", "pack current", "mA"},
    {"calibration-mode", "calibration mode", ""},
};

// Returns a pointer into entry.inputs to the first input with that name, or null when there is
// none. The pointer stays valid only while the entry's inputs are not changed.
const std::string* InputOf(const Entry& entry, std::string_view name) {
  for (const NamedText& input : entry.inputs) {
    if (input.name == name) return &input.value;
  }
  return nullptr;
}

// %.10g keeps at most ten significant digits and drops trailing zeros. For example, 3.50 gives
// "3.5", and 12345678901 gives "1.23456789e+10", because its exponent reaches the precision.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// 0 means the time was never set. Otherwise it keeps the first ten characters of the ISO text (the
// date) and the eight after the 'T' (the time), so the milliseconds and the trailing Z are dropped
// before " UTC" is added.
std::string Time(TimePoint t) {
  if (t == 0) return "-";
  const std::string iso = FormatTime(t);  // 2026-12-13T08:00:00.000Z
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

// One sentence for each Outcome, shown as the "Outcome" field. The final empty return is reached
// only for a value outside the listed enumerators.
std::string OutcomeMeaning(const Record& record) {
  switch (record.outcome) {
    case Outcome::Pass: return "pass: each calibration ended done in its last attempt, and every verify measurement passed";
    case Outcome::Fail: return "fail: a calibration's last attempt did not end done, or a verify measurement failed";
    case Outcome::Error: return "error: the gauge did not answer, or was left in calibration mode";
    case Outcome::Interrupted: return "interrupted: the run did not reach its end";
    case Outcome::None: return "none: nothing was calibrated or verified";
  }
  return "";
}

// Why the record is not a finished calibration, for the title; "" when it is one.
std::string Unfinished(const Record& record) {
  // The order of the checks decides the warning: a record still open is reported even when it
  // holds a restore, and a restore is reported before an interrupted outcome. The restored
  // record's id comes from the first entry's "record" input, when there is one. A non-empty result
  // becomes both the warning and the title's suffix.
  const bool restore = std::ranges::any_of(record.entries, [](const Entry& e) { return e.kind == EntryKind::Restore; });
  if (record.ended == 0) return "record still open: not a finished calibration";
  if (restore) {
    const std::string* restored = record.entries.empty() ? nullptr : InputOf(record.entries.front(), "record");
    return "restore" + (restored != nullptr ? " of record " + *restored : std::string()) +
           ": an earlier row put back, not a calibration";
  }
  if (record.outcome == Outcome::Interrupted) return "interrupted run: the calibration did not finish";
  return "";
}

// Fields are shown in this order. Ended is written out as "- (still open)" because Time alone
// would print just "-". The identity pieces are joined even when some are empty.
CertificateSection PackAndRun(const Record& record) {
  CertificateSection s;
  s.heading = "Pack and run";
  s.fields = {
      {"DUT", record.meta.dut},
      {"Record", record.id},
      {"Outcome", OutcomeMeaning(record)},
      {"Started", Time(record.started)},
      {"Ended", record.ended != 0 ? Time(record.ended) : "- (still open)"},
      {"Station", record.meta.station},
      {"Operator", record.meta.operator_},
      {"Gauge", record.meta.gauge},
      {"Gauge identity", "device " + record.identity.device + ", firmware " + record.identity.firmware + ", build " +
                             record.identity.build + ", version " + record.identity.version},
      {"Software", record.meta.software},
  };
  return s;
}

// Each calibration's constants as found and as left, in their units.
CertificateSection Calibrations(const Record& record) {
  // Builds one or more rows per entry, one for each constant the entry's kind adjusts.
  CertificateSection s;
  s.heading = "Calibrations: constants as found and as left";
  CertificateTable t;
  t.header = {"#", "calibration", "result", "constant", "as found", "as left", "unit"};
  t.widths = {0.04, 0.23, 0.09, 0.32, 0.11, 0.11, 0.10};
  for (const Entry& e : record.entries) {
    // An absent row decodes to an empty list, which every cell below prints as "-".
    const auto found = e.asFound ? DecodeConstants(*e.asFound) : std::vector<NamedText>{};
    const auto left = e.asLeft ? DecodeConstants(*e.asLeft) : std::vector<NamedText>{};
    // A restore's kind-specific constants are extended with each index whose found and left values
    // differ. When either row is missing, every index from 0 to kConstantCount-1 is listed.
    std::vector<std::size_t> constants(AdjustedConstants(e.kind).begin(), AdjustedConstants(e.kind).end());
    if (e.kind == EntryKind::Restore) {
      for (std::size_t i = 0; i < kConstantCount; ++i) {
        if (found.empty() || left.empty() || found[i].value != left[i].value) constants.push_back(i);
      }
    }
    // Only an entry's first row carries its seq, kind and result; later rows leave them blank so
    // they read as one group. An entry that lists no constant still gets one row of dashes.
    bool first = true;
    for (const std::size_t i : constants) {
      t.rows.push_back({first ? std::to_string(e.seq) : "", first ? std::string(Name(e.kind)) : "",
                        first ? std::string(Name(e.result)) : "", ConstantNames()[i],
                        found.empty() ? "-" : found[i].value, left.empty() ? "-" : left[i].value, ConstantUnit(i)});
      first = false;
    }
    if (first) t.rows.push_back({std::to_string(e.seq), std::string(Name(e.kind)), std::string(Name(e.result)), "-", "-", "-", ""});
  }
  // The table is empty only when the record has no entries, since every entry adds at least one
  // row.
  if (t.rows.empty()) {
    s.paragraphs.push_back("No calibration was made in this run.");
  } else {
    s.table = std::move(t);
    s.paragraphs.push_back("As found: the calibration row read from the gauge before it was written; as left: the row "
                           "written and read back. \"-\": not read, or nothing written.");
  }
  return s;
}

// The actual values each calibration was made from, with their source.
CertificateSection ActualValues(const Record& record, const CertificateSources& sources) {
  // Gives one row per entry and actual box that has a "source BOX" input. A missing value still
  // gets its unit, e.g. "- mV".
  CertificateSection s;
  s.heading = "Actual values and references";
  CertificateTable t;
  t.header = {"#", "value", "actual", "source", "instrument", "serial", "due", "uncertainty"};
  t.widths = {0.04, 0.18, 0.12, 0.11, 0.17, 0.10, 0.12, 0.16};
  for (const Entry& e : record.entries) {
    for (const ActualBox& box : kActualBoxes) {
      const std::string* source = InputOf(e, "source " + std::string(box.box));
      if (source == nullptr) continue;
      const std::string* value = InputOf(e, box.box);
      std::vector<std::string> row = {std::to_string(e.seq), std::string(box.name),
                                      (value != nullptr ? *value : "-") + " " + std::string(box.unit)};
      // Any source not starting with "measured " is shown as typed, with no instrument columns.
      if (!source->starts_with("measured ")) {
        row.insert(row.end(), {"typed", "-", "-", "-", "-"});
      } else {
        // Due date and uncertainty read "not read" when no register was given, and "not
        // registered" when no reference has this serial. When several references share the serial,
        // the last one wins. An uncertainty of 0.5 with unit "mV" gives "±0.5 mV".
        const std::string serial = QuotedField(*source, "serial");
        std::string due = "not read", uncertainty = "not read";
        if (sources.references) {
          due = uncertainty = "not registered";
          for (const Reference& r : *sources.references) {
            if (r.serial != serial) continue;
            due = r.due;
            uncertainty = r.uncertainty ? "±" + Number(*r.uncertainty) + " " + r.unit : "not stated";
          }
        }
        row.insert(row.end(), {"measured",
                               QuotedField(*source, "vendor") + " " + QuotedField(*source, "model"),
                               serial.empty() ? "-" : serial, due, uncertainty});
      }
      t.rows.push_back(std::move(row));
    }
  }
  // Returns early, so a run without actual values gets neither a table nor the paragraph about the
  // register.
  if (t.rows.empty()) {
    s.paragraphs.push_back("No calibration in this run took an actual value.");
    return s;
  }
  s.table = std::move(t);
  s.paragraphs.push_back(
      sources.references ? "Due dates and uncertainties: the station's register of references as it stands at printing."
                         : "Due dates and uncertainties: kept in the station's register, which was not read (the "
                           "record came from the line's database).");
  return s;
}

// The verify measurements against their limits, and the rule that judged them.
CertificateSection Verify(const Record& record) {
  // The verdict column shows the stored pass flag; nothing here checks the value against the
  // limits again.
  CertificateSection s;
  s.heading = "Verify measurements and decision rule";
  CertificateTable t;
  t.header = {"measurement", "value", "lower limit", "upper limit", "unit", "verdict"};
  t.widths = {0.30, 0.14, 0.16, 0.16, 0.10, 0.14};
  for (const Measurement& m : record.measurements) {
    std::string label = m.name, unit;
    for (const MeasurementName& n : kMeasurementNames) {
      if (n.name == m.name) {
        label = n.label;
        unit = n.unit;
      }
    }
    // Any nonzero value reads "on". The limit column is the fixed text "must be off", and unit and
    // upper limit stay empty.
    if (m.name == "calibration-mode") {
      t.rows.push_back({label, m.value ? (*m.value != 0 ? "on" : "off") : "not read", "must be off", "", "",
                        m.pass ? "pass" : "fail"});
      continue;
    }
    // A missing value prints "not read", and a missing limit prints "-".
    t.rows.push_back({label, m.value ? Number(*m.value) : "not read", m.low ? Number(*m.low) : "-",
                      m.high ? Number(*m.high) : "-", unit, m.pass ? "pass" : "fail"});
  }
  if (t.rows.empty()) {
    s.paragraphs.push_back("No verify measurement was taken in this run.");
  } else {
    s.table = std::move(t);
  }
  // The decision-rule paragraph is added even when no measurement was taken.
  s.paragraphs.push_back(
      "Decision rule: simple acceptance (ILAC-G8:09/2019, 4.2.1), guard band none (w = 0). A measured value "
      "passes when it lies within its limits, the limits included, and fails otherwise; a value that could not be "
      "read fails. The uncertainties of the references are stated above and are not subtracted from the limits.");
  return s;
}

// Uses c.fingerprint as it already stands, so BuildCertificate must set it before this section is
// built. It is shown in groups of four.
CertificateSection Fingerprint(const Certificate& c) {
  CertificateSection s;
  s.heading = "Fingerprint";
  s.fields = {{"SHA-256", GroupedFingerprint(c.fingerprint)}};
  s.paragraphs.push_back(
      "The fingerprint is the SHA-256 hash of the record's stored content: every field of the record, each "
      "calibration with its rows and inputs, and each verify measurement. `calrec certificate --check` with this "
      "file or with the fingerprint recomputes it from the station's records file or the line's database; a record "
      "changed in any byte since this certificate was made gives another fingerprint.");
  return s;
}

// Writes "name length:value" and a newline, with the value's byte length. A value containing
// spaces, colons or newlines therefore cannot run into the next field. For example, name "dut" and
// value "A 1" give "dut 3:A 1".
void Field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ' ';
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}

}  // namespace

// The warning is computed first because the title depends on it. The four record sections are
// built in a fixed order, and the fingerprint section is added last, after c.fingerprint has been
// copied from sources.
Certificate BuildCertificate(const Record& record, const CertificateSources& sources) {
  Certificate c;
  c.warning = Unfinished(record);
  c.title = "Calibration certificate" + (c.warning.empty() ? std::string() : " - " + c.warning);
  c.recordId = record.id;
  c.fingerprint = sources.fingerprint;
  c.sections = {PackAndRun(record), Calibrations(record), ActualValues(record, sources), Verify(record)};
  c.sections.push_back(Fingerprint(c));
  c.footer = "Printed " + Time(sources.printed) + " by " + sources.software + " from " + sources.location + ".";
  // Old records may hold bytes that are not UTF-8: every text shows them as U+FFFD.
  auto valid = [](std::string& text) { text = WithReplacementCharacters(text); };
  valid(c.title);
  valid(c.warning);
  valid(c.recordId);
  valid(c.footer);
  for (CertificateSection& s : c.sections) {
    for (auto& [label, value] : s.fields) valid(value);
    for (std::string& p : s.paragraphs) valid(p);
    if (!s.table) continue;
    for (auto& row : s.table->rows) std::ranges::for_each(row, valid);
  }
  return c;
}

// Writes the record in a fixed field order, every field through Field. Renaming, reordering or
// reformatting any field here changes the text produced for every record.
std::string StoredContent(const Record& r) {
  // A header line naming the format comes before the first field.
  std::string out = "kv61730cal record 1\n";
  // Every digit a double holds: a value changed in its last bit changes the text.
  auto optionalNumber = [](const std::optional<double>& v) {
    if (!v) return std::string("-");
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *v);
    return std::string(text);
  };
  // A row is written as RowHex text, or "-" when absent.
  auto row = [](const std::optional<Row>& v) { return v ? RowHex(*v) : std::string("-"); };
  Field(out, "id", r.id);
  Field(out, "started", std::to_string(r.started));
  Field(out, "ended", std::to_string(r.ended));
  Field(out, "dut", r.meta.dut);
  Field(out, "station", r.meta.station);
  Field(out, "operator", r.meta.operator_);
  Field(out, "gauge", r.meta.gauge);
  Field(out, "software", r.meta.software);
  Field(out, "device", r.identity.device);
  Field(out, "firmware", r.identity.firmware);
  Field(out, "build", r.identity.build);
  Field(out, "version", r.identity.version);
  Field(out, "outcome", Name(r.outcome));
  // Entries keep their stored order, as do their inputs, measured values and messages. Each name
  // is written directly before its value, so the pairs stay adjacent.
  for (const Entry& e : r.entries) {
    Field(out, "entry", std::to_string(e.seq));
    Field(out, "kind", Name(e.kind));
    Field(out, "entryStarted", std::to_string(e.started));
    Field(out, "entryEnded", std::to_string(e.ended));
    for (const NamedText& i : e.inputs) {
      Field(out, "input", i.name);
      Field(out, "value", i.value);
    }
    for (const NamedText& m : e.measured) {
      Field(out, "measured", m.name);
      Field(out, "value", m.value);
    }
    for (const Message& m : e.messages) {
      Field(out, "messageTitle", m.title);
      Field(out, "messageIcon", m.icon);
      Field(out, "messageText", m.text);
    }
    Field(out, "asFound", row(e.asFound));
    Field(out, "asLeft", row(e.asLeft));
    Field(out, "result", Name(e.result));
  }
  for (const Measurement& m : r.measurements) {
    Field(out, "verify", std::to_string(m.seq));
    Field(out, "name", m.name);
    Field(out, "value", optionalNumber(m.value));
    Field(out, "low", optionalNumber(m.low));
    Field(out, "high", optionalNumber(m.high));
    // The verdict stored is the measurement's pass flag as kept in the record.
    Field(out, "verdict", m.pass ? "pass" : "fail");
  }
  return out;
}

// Splits the text into groups of four separated by single spaces; the last group is shorter when
// the length is not a multiple of four. For example, "0123456789" gives "0123 4567 89", and 64 hex
// digits give 16 groups.
std::string GroupedFingerprint(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 4) out += (i > 0 ? " " : "") + std::string(hex.substr(i, 4));
  return out;
}

// Accepts the text with or without a prefix, skips spaces and tabs so the grouped form parses
// back, and lowercases the digits. It fails on any other character, or when the result is not
// exactly 64 hex digits. The prefix check matches only these two spellings.
std::optional<std::string> ParseFingerprint(std::string_view text) {
  // Both prefixes end in their only colon, so find returns the prefix's own colon.
  if (text.starts_with("sha256:") || text.starts_with("SHA-256:")) text.remove_prefix(text.find(':') + 1);
  std::string hex;
  for (const char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 64) return std::nullopt;
  return hex;
}

// Gives the prefix, then the record id, then " sha256=" and the fingerprint. CertificateHtml
// writes this, escaped, into the page's description.
std::string CertificateMark(const Certificate& c) {
  return std::string(kMarkPrefix) + c.recordId + " sha256=" + c.fingerprint;
}

// Looks only at the first mark in the bytes. The id must end within 200 characters after the
// prefix, and then exactly the next 64 characters, or fewer if the bytes end first, must parse as
// a fingerprint.
std::optional<std::pair<std::string, std::string>> FindCertificateMark(std::string_view bytes) {
  const auto at = bytes.find(kMarkPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = bytes.substr(at + kMarkPrefix.size());
  const auto space = rest.find(" sha256=");
  if (space == std::string_view::npos || space > 200) return std::nullopt;
  const std::string id(rest.substr(0, space));
  // Here 8 is the length of " sha256=".
  const auto hex = ParseFingerprint(rest.substr(space + 8, 64));
  if (!hex) return std::nullopt;
  return std::pair{id, *hex};
}

// Every text passes through HtmlText. The style sheet is written inline, so the file needs nothing
// beside it to display or print.
std::string CertificateHtml(const Certificate& c) {
  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<meta name=\"description\" content=\""
       << HtmlText(CertificateMark(c)) << "\"><title>" << HtmlText(c.title)
       << "</title><style>"
          "@page{margin:16mm 15mm}"
          "body{font-family:'DejaVu Sans',sans-serif;font-size:10pt;color:#111;margin:1em;max-width:60em}"
          "@media print{body{margin:0;max-width:none}}"
          "h1{font-size:16pt;margin:0 0 .3em}h2{font-size:12pt;margin:1.2em 0 .3em;break-after:avoid}"
          ".warning{color:#a00;font-weight:bold;font-size:12pt}"
          "table{border-collapse:collapse;width:100%;margin:.3em 0}"
          "th,td{border:1px solid #999;padding:.15em .35em;text-align:left;vertical-align:top;overflow-wrap:anywhere}"
          "th{background:#eee}tr{break-inside:avoid}table.fields th{width:25%;background:none;font-weight:normal;"
          "color:#444}section{break-inside:avoid-page}.fingerprint{font-family:'DejaVu Sans Mono',monospace}"
          "footer{margin-top:1.5em;color:#444;font-size:9pt}"
          "</style></head><body>\n<h1>"
       << HtmlText(c.title) << "</h1>\n";
  // The warning paragraph appears only for an unfinished record.
  if (!c.warning.empty()) html << "<p class=\"warning\">" << HtmlText(c.warning) << "</p>\n";
  for (const CertificateSection& s : c.sections) {
    html << "<section><h2>" << HtmlText(s.heading) << "</h2>\n";
    if (!s.fields.empty()) {
      html << "<table class=\"fields\">";
      for (const auto& [label, value] : s.fields) {
        // Only the SHA-256 field's cell gets the fingerprint class, which sets the monospace font.
        html << "<tr><th>" << HtmlText(label) << "</th><td" << (label == "SHA-256" ? " class=\"fingerprint\"" : "")
             << ">" << HtmlText(value) << "</td></tr>";
      }
      html << "</table>\n";
    }
    if (s.table) {
      html << "<table><thead><tr>";
      for (std::size_t i = 0; i < s.table->header.size(); ++i) {
        // Widths are indexed by header position, so each table needs at least as many widths as
        // header cells. The cast truncates the percentage, e.g. 0.25 gives 25.
        html << "<th style=\"width:" << static_cast<int>(s.table->widths[i] * 100) << "%\">"
             << HtmlText(s.table->header[i]) << "</th>";
      }
      html << "</tr></thead><tbody>\n";
      for (const auto& row : s.table->rows) {
        html << "<tr>";
        for (const auto& cell : row) html << "<td>" << HtmlText(cell) << "</td>";
        html << "</tr>\n";
      }
      html << "</tbody></table>\n";
    }
    for (const auto& p : s.paragraphs) html << "<p>" << HtmlText(p) << "</p>\n";
    html << "</section>\n";
  }
  html << "<footer>" << HtmlText(c.footer) << "</footer>\n</body></html>\n";
  return html.str();
}

}  // namespace kv::records
