// The calibration record: what the host keeps of one start-up of the control on a gauge.
//
// A record holds who calibrated which pack where and with what, one entry per calibration
// clicked (the row 0 as found and as left, the operator's inputs, the measured values, the
// messages shown, the result) and the verify measurements. Stores (SQLite on a station, a
// line database later) keep and return exactly this model; nothing here depends on a store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::records {

// Row 0 of the gauge's data flash: the 32 calibration bytes.
using Row = std::array<std::uint8_t, 32>;

// Milliseconds since 1970-01-01 UTC.
using TimePoint = std::int64_t;

enum class EntryKind : std::uint8_t { CcOffset, BoardOffset, PackCurrent, VoltageTemperature, Restore };
// `interrupted`: the entry was stored before it ended and never ended (the process stopped).
enum class EntryResult : std::uint8_t { Done, Failed, Refused, Interrupted };
// `interrupted`: the record was never closed. A store keeps this from the start, so a run
// that ends without closing its record reads so. `none`: the run calibrated and verified
// nothing (a start-up only); it is left out of the yield. Stores keep the numbers in this order.
enum class Outcome : std::uint8_t { Pass, Fail, Error, Interrupted, None };

// "cc-offset", "board-offset", "pack-current", "voltage-temperature", "restore".
std::string_view Name(EntryKind kind);
// "done", "failed", "refused", "interrupted".
std::string_view Name(EntryResult result);
// "pass", "fail", "error", "interrupted", "none".
std::string_view Name(Outcome outcome);
std::optional<EntryKind> ParseEntryKind(std::string_view text);
std::optional<EntryResult> ParseEntryResult(std::string_view text);
std::optional<Outcome> ParseOutcome(std::string_view text);

// The calibration a button starts: btnCalCCCounter, btnBoardOffset, btnPackCurrent, btnCalibrate.
std::optional<EntryKind> KindOfButton(std::string_view button);

// A named value as the panel showed it ("txtVoltage(0)" = "4000").
struct NamedText {
  std::string name;
  std::string value;
  bool operator==(const NamedText&) const = default;
};

struct Message {
  std::string title;
  std::string icon;  // "none" | "critical"
  std::string text;
  bool operator==(const Message&) const = default;
};

struct Entry {
  int seq = 0;  // 1, 2, ... within the record, in the order clicked
  EntryKind kind = EntryKind::CcOffset;
  TimePoint started = 0;
  TimePoint ended = 0;  // 0 while it runs
  std::vector<NamedText> inputs;    // what the operator typed or checked
  std::vector<NamedText> measured;  // the measured values the calibration used
  std::vector<Message> messages;    // the message boxes shown while it ran
  std::optional<Row> asFound;       // row 0 as read before it was patched
  std::optional<Row> asLeft;        // row 0 as written and read back
  EntryResult result = EntryResult::Interrupted;
  bool operator==(const Entry&) const = default;
};

// One verify measurement: a value against inclusive limits. A value that could not be read
// is absent and fails; the calibration-mode check has value 1 (on) or 0 (off) and no limits.
struct Measurement {
  int seq = 0;
  std::string name;  // "voltage", "temp0", "temp1", "current", "calibration-mode"
  std::optional<double> value;
  std::optional<double> low;
  std::optional<double> high;
  bool pass = false;
  bool operator==(const Measurement&) const = default;
};

// The identity pieces as the control found them at start-up.
struct Identity {
  std::string device;
  std::string firmware;
  std::string build;
  std::string version;
  bool operator==(const Identity&) const = default;
  bool empty() const { return device.empty() && firmware.empty() && build.empty() && version.empty(); }
};

// What a front end knows of a run before it starts.
struct RecordMeta {
  std::string dut;
  std::string station;
  std::string operator_;  // `operator` in every stored or exported form
  std::string gauge;      // "sim", "sim:FILE" or "i2c:/dev/i2c-N@0x0B"
  std::string software;   // the version of the front end and control
  bool operator==(const RecordMeta&) const = default;
};

struct Record {
  std::string id;  // a UUID, lower case
  TimePoint started = 0;
  TimePoint ended = 0;  // 0 while open
  RecordMeta meta;
  Identity identity;
  std::vector<Entry> entries;
  std::vector<Measurement> measurements;
  Outcome outcome = Outcome::Interrupted;
  bool operator==(const Record&) const = default;
};

// The head of a record without its entries: what `list` shows.
struct RecordSummary {
  std::string id;
  TimePoint started = 0;
  TimePoint ended = 0;
  RecordMeta meta;
  Identity identity;
  Outcome outcome = Outcome::Interrupted;
  int entries = 0;
  int measurements = 0;
};

// A fresh random (version 4) UUID.
std::string NewRecordId();
// Now, in milliseconds since the epoch.
TimePoint Now();
// "2026-12-13T00:47:09.123Z"; 0 gives "".
std::string FormatTime(TimePoint t);
// "2026-12-13", "2026-12-13T10:00", "2026-12-13T10:00:00[.123][Z]": UTC; nothing for other text.
std::optional<TimePoint> ParseTime(std::string_view text);
// 64 upper-case hex digits, and back (nothing unless exactly 32 bytes of hex).
std::string RowHex(const Row& row);
std::optional<Row> ParseRowHex(std::string_view text);

}  // namespace kv::records
