// The restore's rules and texts.
#include "records/readout/restore_rules.h"

#include <algorithm>

#include "records/model/constants.h"

namespace kv::records {

namespace {

// Byte pairs of RowHex separated by spaces: "0A1B" gives "0A 1B".
std::string Spaced(const Row& row) {
  const std::string hex = RowHex(row);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += (i > 0 ? " " : "") + hex.substr(i, 2);
  return out;
}

// The row the record left on its pack: the last row written and read back, else (nothing was
// written) the row as found.
std::optional<Row> AsLeftRow(const Record& record) {
  // The last entry holding an as-left row wins, because it is the latest row written to the pack.
  for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e) {
    if (e->asLeft) return e->asLeft;
  }
  // With no as-left anywhere, the first as-found row: the same one AsFoundEntry picks.
  for (const Entry& e : record.entries) {
    if (e.asFound) return e.asFound;
  }
  return std::nullopt;
}

// "CC Offset 16 (record) / -12 (gauge), ..." for the constants that differ; the other bytes of
// the row when only they do.
std::string Differences(const Row& recorded, const Row& gauge) {
  const auto left = DecodeConstants(recorded);
  const auto now = DecodeConstants(gauge);
  std::string out;
  // Constants are compared by decoded text, and only those that differ are listed.
  for (std::size_t i = 0; i < left.size() && i < now.size(); ++i) {
    if (left[i].value == now[i].value) continue;
    out += (out.empty() ? "" : ", ") + left[i].name + " " + left[i].value + " (record) / " + now[i].value + " (gauge)";
  }
  // Equal constants in unequal rows mean the difference lies in the row's other bytes.
  return out.empty() ? "bytes outside the constants" : out;
}

std::string IdentityText(const Identity& id) {
  return "device " + id.device + ", firmware " + id.firmware + ", build " + id.build + ", version " + id.version;
}

}  // namespace

const Entry* AsFoundEntry(const Record& record) {
  const auto entry = std::find_if(record.entries.begin(), record.entries.end(),
                                  [](const Entry& e) { return e.asFound.has_value(); });
  // Null when no entry holds an as-found row.
  return entry == record.entries.end() ? nullptr : &*entry;
}

std::string RefuseRecord(const Record& record, const std::optional<std::string>& dut) {
  if (AsFoundEntry(record) == nullptr) return "record " + record.id + " holds no as-found row";
  // The DUT is checked only when the operator gave one.
  if (dut && *dut != record.meta.dut) {
    return "record " + record.id + " is of dut '" + record.meta.dut + "', not '" + *dut + "'; nothing written";
  }
  return {};
}

std::string RefuseIdentity(const Record& record, const Identity& found) {
  // An empty found identity is always refused, even against a record whose identity is also empty.
  if (!found.empty() && found == record.identity) return {};
  return "the gauge's identity (" + IdentityText(found) + ") differs from the record's (" +
         IdentityText(record.identity) + "); nothing written";
}

RowVerdict CheckRow(const Record& record, const Row& now, const Row& asFound) {
  // Checked first: a gauge already holding the as-found row needs nothing, whether or not it
  // matches the row the record left.
  if (now == asFound) return {RowVerdict::Kind::NothingToWrite, {}};
  // Write is reached only when row 0 equals the row the record left, or when the record has no row
  // at all. With no as-left row, the row compared is the first as-found.
  if (const auto asLeft = AsLeftRow(record); asLeft && now != *asLeft) {
    return {RowVerdict::Kind::Refuse, "the gauge's row 0 is not the one record " + record.id + " left on its pack (" +
                                          Differences(*asLeft, now) + "): another pack, or changed since; nothing written"};
  }
  return {RowVerdict::Kind::Write, {}};
}

std::string RowsText(const Row& now, const Row& asFound) {
  std::string out = "row 0 as is:       " + Spaced(now) + "\n" + "row 0 as will be:  " + Spaced(asFound) + "\n";
  const auto before = DecodeConstants(now);
  const auto after = DecodeConstants(asFound);
  // One line per constant, with "-> new" only where the decoded text differs.
  for (std::size_t i = 0; i < before.size(); ++i) {
    out += "constant " + before[i].name + ": " + before[i].value;
    if (after[i].value != before[i].value) out += " -> " + after[i].value;
    out += "\n";
  }
  return out;
}

std::string ConfirmationQuestion(const Record& record) {
  return "write the as-found row of record " + record.id + " to the gauge?";
}

}  // namespace kv::records
