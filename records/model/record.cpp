// Names, ids, times and rows of the record model.
#include "records/model/record.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "control/operations.h"

namespace kv::records {

namespace {

// The calibrations' names as the operations table gives them, at the number each is stored as,
// then the restore's.
const std::array<std::string_view, 5>& KindNames() {
  // Built once, on first use, from the operations table. Rows with a negative storedKind are
  // skipped, and .at throws if a stored kind falls beyond the five slots. Restore is set after the
  // loop, so it wins over any row stored at its number.
  static const std::array<std::string_view, 5> names = [] {
    std::array<std::string_view, 5> kinds{};
    for (const OperationRow& row : Operations()) {
      if (row.storedKind >= 0) kinds.at(static_cast<std::size_t>(row.storedKind)) = row.entryKind;
    }
    kinds.at(static_cast<std::size_t>(EntryKind::Restore)) = "restore";
    return kinds;
  }();
  return names;
}
// Ordered as the EntryResult enumerators, because Name and Parse use the enum's number as the
// index; kOutcomeNames likewise follows Outcome.
constexpr std::array<std::string_view, 4> kResultNames = {"done", "failed", "refused", "interrupted"};
constexpr std::array<std::string_view, 5> kOutcomeNames = {"pass", "fail", "error", "interrupted", "none"};

template <typename E, std::size_t N>
std::optional<E> Parse(const std::array<std::string_view, N>& names, std::string_view text) {
  // A linear, exact, case-sensitive search whose matching index becomes the enum value.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` decimal digits at `pos`; nothing when they are not all digits.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Also guards the caller's index reads. ParseTime reads text[4] and text[7] only after the day's
  // digits at 8..9 were found, which proves at least ten characters.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string_view Name(EntryKind kind) { return KindNames().at(static_cast<std::size_t>(kind)); }
std::string_view Name(EntryResult result) { return kResultNames.at(static_cast<std::size_t>(result)); }
std::string_view Name(Outcome outcome) { return kOutcomeNames.at(static_cast<std::size_t>(outcome)); }
std::optional<EntryKind> ParseEntryKind(std::string_view text) { return Parse<EntryKind>(KindNames(), text); }
std::optional<EntryResult> ParseEntryResult(std::string_view text) { return Parse<EntryResult>(kResultNames, text); }
std::optional<Outcome> ParseOutcome(std::string_view text) { return Parse<Outcome>(kOutcomeNames, text); }

std::optional<EntryKind> KindOfButton(std::string_view button) {
  const std::optional<Operation> operation = OperationOfButton(button);
  if (!operation) return std::nullopt;
  return static_cast<EntryKind>(RowOf(*operation).storedKind);
}

std::string NewRecordId() {
  // The system's generator each time: no state in the process that a fork could copy.
  static thread_local std::random_device device;
  // Four 32-bit draws fill the 16 bytes, each draw's low byte first.
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t r = device();
    for (std::size_t j = 0; j < 4; ++j) b[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  // Byte 6 keeps its low nibble and gets a high nibble of 4, and byte 8's top two bits become
  // binary 10.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The 36 characters of the 8-4-4-4-12 form plus the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

TimePoint Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FormatTime(TimePoint t) {
  // 0 marks a time not yet set, such as an open record's end or a running entry's, so it prints as
  // empty.
  if (t == 0) return {};
  // Rounds toward minus infinity so the millisecond part stays within 0..999. t = -1 gives seconds
  // -1 and millis 999, and t = 1500 gives 1 and 500.
  const std::time_t seconds = static_cast<std::time_t>(t >= 0 ? t / 1000 : (t - 999) / 1000);
  const int millis = static_cast<int>(t - static_cast<TimePoint>(seconds) * 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::optional<TimePoint> ParseTime(std::string_view text) {
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  int hour = 0, minute = 0, second = 0, millis = 0;
  std::size_t pos = 10;
  // A bare date ends here and means midnight UTC. Anything after position 10 must be 'T' or a
  // space followed by HH:MM.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    const auto h = Digits(text, pos + 1, 2);
    const auto m = Digits(text, pos + 4, 2);
    if (!h || !m || text[pos + 3] != ':') return std::nullopt;
    hour = *h;
    minute = *m;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      const auto s = Digits(text, pos + 1, 2);
      if (!s) return std::nullopt;
      second = *s;
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        const auto ms = Digits(text, pos + 1, 3);
        if (!ms) return std::nullopt;
        millis = *ms;
        pos += 4;
      }
    }
    // A trailing Z is optional and accepted only after a time. Any other leftover character
    // rejects the whole text.
    if (pos < text.size() && text[pos] == 'Z') ++pos;
    if (pos != text.size()) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // date.ok() rejects days such as 2026-02-30, and a second of 60 is rejected too. Example:
  // "1970-01-02T00:00:01.250" gives 86400000 + 1000 + 250 = 86401250.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = sys_days{date}.time_since_epoch();
  return duration_cast<milliseconds>(days).count() + ((hour * 60 + minute) * 60 + second) * 1000LL + millis;
}

std::string RowHex(const Row& row) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(row.size() * 2);
  for (const auto b : row) {
    // High nibble first, in upper case. ParseRowHex reads either case.
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::optional<Row> ParseRowHex(std::string_view text) {
  Row row{};
  // Exactly 64 characters, with no blanks or prefix allowed.
  if (text.size() != row.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    row[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return row;
}

}  // namespace kv::records
