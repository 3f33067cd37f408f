// Scenario files: a strict INI reader for the simulated bench.
#include "sim/scenario.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "formats/number_formats.h"
#include "formats/prefixed_integer.h"
#include "platform/clock.h"
#include "platform/ini_file.h"

namespace kv {

namespace {

// A scenario is a hand-written page of settings; anything this large is not one.
constexpr std::size_t kMaxScenarioBytes = 1U << 20;
constexpr std::size_t kMaxIdentityReplyBytes = 256;
constexpr int kMaxPendingErrors = 1000000;

// Default calibration constants of row 0 (the parameter table's defaults).
constexpr double kDefaultSenseResistorGain = 0.4768;
constexpr double kDefaultCapacityGain = 5677445.6;
constexpr std::int16_t kDefaultCcOffset = -1200;
constexpr std::uint16_t kDefaultCcOffsetSamples = 16;
constexpr std::size_t kCalibrationBytes = 16;
constexpr std::uint8_t kRow0Filler = 0xA0;  // bytes 16..31: A0 A1 ... AF
constexpr int kTemperatureSelectRow = 15;
constexpr std::size_t kTemperatureSelectByte = 12;
constexpr std::uint8_t kTemperatureSelectDefault = 0x20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A finite decimal number with an optional sign (1e3 taken too).
std::optional<double> ParseNumber(std::string_view s) {
  // One leading '+' is stripped here because std::from_chars does not take a plus sign; a second
  // '+', as in "++1", is then refused by the next check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used: "1.5x" stops short of its end and is refused, and "inf" or "nan"
  // parse but fail the finiteness test.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Blank-separated bytes of one or two hex digits each.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s, std::string* bad) {
  std::vector<std::uint8_t> bytes;
  while (true) {
    // Each pass trims leading blanks; an empty or all-blank value gives an empty vector, not a
    // failure.
    s = IniTrim(s);
    if (s.empty()) return bytes;
    // The token runs to the next blank or tab, and npos is clamped to the length so the last token
    // is taken whole.
    const auto end = std::min(s.find_first_of(" \t"), s.size());
    const std::string_view token = s.substr(0, end);
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
    // Tokens of more than two digits are refused even when their value would fit a byte, such as
    // "00A"; "1G" stops parsing at G and is refused too.
    if (token.size() > 2 || ec != std::errc() || p != token.data() + token.size()) {
      *bad = Quoted(token) + " is not a hex byte";
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    s.remove_prefix(end);
  }
}

// There is always at least one item, and empty items are kept: "a, b," gives "a", "b" and "". The
// callers refuse empty items.
std::vector<std::string_view> SplitList(std::string_view s) {
  std::vector<std::string_view> items;
  while (true) {
    const auto comma = s.find(',');
    items.push_back(IniTrim(s.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    s.remove_prefix(comma + 1);
  }
}

// Each checker returns an empty text on success, else what is wrong (after "<key>: ").
using Problem = std::string;

// On failure *out is left alone; both bounds are inclusive.
Problem IntegerIn(std::string_view value, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  const auto v = ParsePrefixedInteger(value);
  if (!v) return Quoted(value) + " is not a whole number";
  if (*v < lo || *v > hi) {
    return std::string(value) + " is out of range (" + std::to_string(lo) + ".." + std::to_string(hi) + ")";
  }
  *out = *v;
  return {};
}

Problem Command(std::string_view value, std::uint8_t* out) {
  std::int64_t v = 0;
  if (auto p = IntegerIn(value, 0, 0xFF, &v); !p.empty()) return p;
  *out = static_cast<std::uint8_t>(v);
  return {};
}

// Only the exact texts "0" and "1" are taken; "true" or "yes" is refused.
Problem Flag(std::string_view value, bool* out) {
  if (value == "0" || value == "1") {
    *out = value == "1";
    return {};
  }
  return Quoted(value) + " is not 0 or 1";
}

Problem Number(std::string_view value, double* out) {
  const auto v = ParseNumber(value);
  if (!v) return Quoted(value) + " is not a number";
  *out = *v;
  return {};
}

// The setter writes its field only when the text passes its checks.
struct BenchKey {
  std::string_view name;
  std::function<Problem(Bench&, std::string_view)> set;
};

// One table serves the [bench] section of a file, SetBenchValue and BenchKeys, and its order is
// the order BenchKeys reports.
const std::vector<BenchKey>& BenchTable() {
  // Builds a setter for one double member through a pointer-to-member.
  auto number = [](double Bench::*field) {
    return [field](Bench& b, std::string_view v) { return Number(v, &(b.*field)); };
  };
  // The cast to int cannot lose anything because every range given here fits in an int.
  auto integer = [](int Bench::*field, std::int64_t lo, std::int64_t hi) {
    return [field, lo, hi](Bench& b, std::string_view v) {
      std::int64_t x = 0;
      auto p = IntegerIn(v, lo, hi, &x);
      if (p.empty()) b.*field = static_cast<int>(x);
      return p;
    };
  };
  // Static, so the table is built once on first use.
  static const std::vector<BenchKey> table{
      {"current", number(&Bench::current)},
      {"senseGain",
       [](Bench& b, std::string_view v) {
         double x = 0.0;
         auto p = Number(v, &x);
         if (!p.empty()) return p;
         // Number has already refused NaN, so this refuses zero and negatives; senseGain divides
         // the current in the gauge's bench model, so zero would divide by zero.
         if (!(x > 0.0)) return Quoted(v) + " must be above 0";
         b.senseGain = x;
         return Problem{};
       }},
      {"cellVoltage", number(&Bench::cellVoltage)},
      {"voltageError", number(&Bench::voltageError)},
      {"internalTemperature", number(&Bench::internalTemperature)},
      {"internalError", number(&Bench::internalError)},
      {"externalTemperature", number(&Bench::externalTemperature)},
      {"externalError", number(&Bench::externalError)},
      {"rsoc", integer(&Bench::rsoc, -32768, 65535)},
      {"ccOffsetRaw", integer(&Bench::ccOffsetRaw, -32768, 32767)},
      {"boardRaw", number(&Bench::boardRaw)},
  };
  return table;
}

// All or nothing: *out is replaced only after every comma-separated item has parsed.
Problem FailRules(std::string_view value, std::vector<FailRule>* out) {
  static const std::pair<std::string_view, TransferOp> kOps[] = {
      {"read-word", TransferOp::ReadWord},
      {"write-word", TransferOp::WriteWord},
      {"read-block", TransferOp::ReadBlock},
      {"write-block", TransferOp::WriteBlock},
  };
  std::vector<FailRule> rules;
  for (std::string_view item : SplitList(value)) {
    const auto colon = item.find(':');
    if (item.empty() || colon == std::string_view::npos) {
      return Quoted(item) + " is not OP:CMD, OP:CMD@N or OP:CMD@N+";
    }
    FailRule rule;
    const std::string_view opText = IniTrim(item.substr(0, colon));
    // Operation names are matched as IniNamesEqual compares names.
    const auto op = std::find_if(std::begin(kOps), std::end(kOps), [&](const auto& o) { return IniNamesEqual(o.first, opText); });
    if (op == std::end(kOps)) {
      return "unknown operation " + Quoted(opText) + " (read-word, write-word, read-block, write-block)";
    }
    rule.op = op->second;
    std::string_view rest = item.substr(colon + 1);
    // Without '@', nth stays 0, which makes the rule hit every call.
    const auto at = rest.find('@');
    // substr(0, npos) takes the whole rest as the command when there is no '@'.
    if (auto p = Command(IniTrim(rest.substr(0, at)), &rule.command); !p.empty()) return "command " + p;
    if (at != std::string_view::npos) {
      std::string_view nth = IniTrim(rest.substr(at + 1));
      // A trailing '+' makes the rule cover that call and every later one: "read-word:10@3+" fails
      // the third and all later word reads of command 10.
      if (!nth.empty() && nth.back() == '+') {
        rule.onwards = true;
        nth.remove_suffix(1);
      }
      std::int64_t n = 0;
      // Call numbers start at 1 because nth 0 already means every call, so "@0" is refused.
      if (auto p = IntegerIn(IniTrim(nth), 1, std::numeric_limits<std::uint32_t>::max(), &n); !p.empty()) {
        return "call number " + p;
      }
      rule.nth = static_cast<std::uint32_t>(n);
    }
    rules.push_back(rule);
  }
  *out = std::move(rules);
  return {};
}

constexpr std::pair<std::string_view, int> kSignals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}};

// Each item is SIGNAL@N, and the list is replaced only when every item parses.
Problem SignalRules(std::string_view value, std::vector<SignalRule>* out) {
  std::vector<SignalRule> rules;
  for (std::string_view item : SplitList(value)) {
    const auto at = item.find('@');
    if (item.empty() || at == std::string_view::npos) return Quoted(item) + " is not SIGNAL@N";
    const std::string_view name = IniTrim(item.substr(0, at));
    const auto known = std::find_if(std::begin(kSignals), std::end(kSignals), [&](const auto& s) {
      // substr(3) drops "SIG", so "INT" names SIGINT just as "SIGINT" does.
      return IniNamesEqual(s.first, name) || IniNamesEqual(s.first.substr(3), name);
    });
    if (known == std::end(kSignals)) return "unknown signal " + Quoted(name) + " (SIGINT, SIGTERM, SIGHUP, SIGPIPE)";
    std::int64_t n = 0;
    if (auto p = IntegerIn(IniTrim(item.substr(at + 1)), 1, std::numeric_limits<std::uint32_t>::max(), &n);
        !p.empty()) {
      return "transfer number " + p;
    }
    // The transfer number is 1-based and is compared in SimulatedGauge::Admit with the running
    // count of transfers.
    rules.push_back(SignalRule{known->second, static_cast<std::uint64_t>(n)});
  }
  *out = std::move(rules);
  return {};
}

// Within one value, a later item for the same command overwrites an earlier one. A length of 0 is
// allowed.
Problem BlockLengths(std::string_view value, std::map<std::uint8_t, int>* out) {
  std::map<std::uint8_t, int> lengths;
  for (std::string_view item : SplitList(value)) {
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return Quoted(item) + " is not CMD:LENGTH";
    std::uint8_t command = 0;
    if (auto p = Command(IniTrim(item.substr(0, colon)), &command); !p.empty()) return "command " + p;
    std::int64_t n = 0;
    if (auto p = IntegerIn(IniTrim(item.substr(colon + 1)), 0, 255, &n); !p.empty()) return "length " + p;
    lengths[command] = static_cast<int>(n);
  }
  *out = std::move(lengths);
  return {};
}

// The names are gathered while searching, so the refusal lists every choice, as in "unknown value
// "x" (normal, refuse)".
template <typename E, std::size_t N>
Problem Choice(std::string_view value, const std::pair<std::string_view, E> (&choices)[N], E* out) {
  std::string names;
  for (const auto& [name, e] : choices) {
    if (IniNamesEqual(name, value)) {
      *out = e;
      return {};
    }
    names += names.empty() ? "" : ", ";
    names += name;
  }
  return "unknown value " + Quoted(value) + " (" + names + ")";
}

// A key that its section does not have.
struct UnknownKey {};

// What applying one key came to: a problem (empty when the key was applied) or UnknownKey.
using KeyOutcome = std::variant<Problem, UnknownKey>;

// One key of a section applied to the scenario, a section a function.
KeyOutcome IdentityKey(Scenario& s, std::string_view key, std::string_view value) {
  // This is the one key ParseScenario lets through with an empty value, which gives a reply of no
  // bytes.
  if (IniNamesEqual(key, "reply")) {
    std::string bad;
    auto bytes = ParseHexBytes(value, &bad);
    if (!bytes) return bad;
    if (bytes->size() > kMaxIdentityReplyBytes) return "more than " + std::to_string(kMaxIdentityReplyBytes) + " bytes";
    s.identityReply = std::move(*bytes);
    return {};
  }
  if (IniNamesEqual(key, "macCommand")) return Command(value, &s.macCommand);
  return UnknownKey{};
}

// rowN = 32 hex bytes.
KeyOutcome DataFlashKey(Scenario& s, std::string_view key, std::string_view value) {
  // Keys that are not "row" followed by digits count as unknown keys rather than bad values, so
  // "rowX" is reported as an unknown key.
  if (key.size() <= 3 || !IniNamesEqual(key.substr(0, 3), "row")) return UnknownKey{};
  std::int64_t row = 0;
  const std::string_view number = key.substr(3);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return UnknownKey{};
  // row256 and above are refused as out of range.
  if (auto p = IntegerIn(number, 0, kDataFlashRows - 1, &row); !p.empty()) return "row number " + p;
  std::string bad;
  auto bytes = ParseHexBytes(value, &bad);
  if (!bytes) return bad;
  // A row must be given whole; there are no partial rows.
  if (bytes->size() != kDataFlashRowBytes) return "expected 32 hex bytes, found " + std::to_string(bytes->size());
  DataFlashRowBytes bytesOfRow{};
  std::copy(bytes->begin(), bytes->end(), bytesOfRow.begin());
  // This replaces the whole default row that InitialDataFlashRow would otherwise give.
  s.rows[static_cast<int>(row)] = bytesOfRow;
  return {};
}

KeyOutcome BenchSectionKey(Scenario& s, std::string_view key, std::string_view value) {
  for (const auto& k : BenchTable()) {
    if (IniNamesEqual(k.name, key)) return k.set(s.bench, value);
  }
  return UnknownKey{};
}

// COMMAND = WORD: what a read of the command returns.
KeyOutcome WordsKey(Scenario& s, std::string_view key, std::string_view value) {
  std::uint8_t command = 0;
  // Any key in [words] is read as a command number, so a bad key is reported as a bad command and
  // not as an unknown key.
  if (!Command(key, &command).empty()) return "not a command (0..255)";
  std::int64_t word = 0;
  // Both signed and unsigned spellings are accepted, and & 0xFFFF maps them onto one pattern: -1
  // and 65535 both store 0xFFFF.
  if (auto p = IntegerIn(value, -32768, 65535, &word); !p.empty()) return p;
  s.words[command] = static_cast<std::uint16_t>(word & 0xFFFF);
  return {};
}

KeyOutcome FaultsKey(Scenario& s, std::string_view key, std::string_view value) {
  Faults& f = s.faults;
  if (IniNamesEqual(key, "absent")) return Flag(value, &f.absent);
  if (IniNamesEqual(key, "sealed")) return Flag(value, &f.sealed);
  if (IniNamesEqual(key, "fail")) return FailRules(value, &f.fail);
  if (IniNamesEqual(key, "blockLength")) return BlockLengths(value, &f.blockLength);
  if (IniNamesEqual(key, "signal")) return SignalRules(value, &f.signalRules);
  if (IniNamesEqual(key, "rawOutput")) {
    static const std::pair<std::string_view, RawOutputFault> kChoices[] = {
        {"normal", RawOutputFault::Normal},
        {"never", RawOutputFault::Never},
        {"stuck-sequence", RawOutputFault::StuckSequence},
        {"never-ends", RawOutputFault::NeverEnds},
    };
    return Choice(value, kChoices, &f.rawOutput);
  }
  if (IniNamesEqual(key, "calibrationMode")) {
    static const std::pair<std::string_view, CalibrationModeFault> kChoices[] = {
        {"normal", CalibrationModeFault::Normal},
        {"refuse", CalibrationModeFault::Refuse},
    };
    return Choice(value, kChoices, &f.calibrationMode);
  }
  if (IniNamesEqual(key, "pendingErrors")) {
    std::int64_t n = 0;
    // -1 means the pending errors never run out; the bound keeps the count within int.
    auto p = IntegerIn(value, -1, kMaxPendingErrors, &n);
    if (p.empty()) f.pendingErrors = static_cast<int>(n);
    return p;
  }
  return UnknownKey{};
}

KeyOutcome ClockKey(Scenario& s, std::string_view key, std::string_view value) {
  // "start" is the only key of [clock].
  if (!IniNamesEqual(key, "start")) return UnknownKey{};
  double start = 0.0;
  if (auto p = Number(value, &start); !p.empty()) return p;
  // The range is half-open, so the end of the day itself is refused.
  if (start < 0.0 || start >= kSecondsPerDay) return std::string(value) + " is out of range (0..86400)";
  s.clockStart = start;
  return {};
}

struct Section {
  std::string_view name;
  KeyOutcome (*apply)(Scenario& s, std::string_view key, std::string_view value);
};

// These names are the canonical lower-case forms that ParseScenario keeps as the current section
// and that DuplicateKey prefixes.
constexpr Section kSections[] = {{"identity", IdentityKey}, {"dataflash", DataFlashKey}, {"bench", BenchSectionKey},
                                 {"words", WordsKey},       {"faults", FaultsKey},       {"clock", ClockKey}};

// `section` is a name of kSections, as the header was matched to it.
KeyOutcome ApplyKey(Scenario& s, std::string_view section, std::string_view key, std::string_view value) {
  // An exact comparison is enough because ParseScenario stores the canonical name.
  for (const Section& known : kSections) {
    if (known.name == section) return known.apply(s, key, value);
  }
  return UnknownKey{};
}

// The key as duplicates are detected: [words] keys by command number.
std::string DuplicateKey(std::string_view section, std::string_view key) {
  if (section == "words") {
    if (auto v = ParsePrefixedInteger(key)) return std::string(section) + "." + std::to_string(*v);
  }
  if (section == "dataflash" && key.size() > 3) {
    // substr(3) drops the first three characters without checking that they spell "row";
    // DataFlashKey checks them later.
    if (auto v = ParsePrefixedInteger(key.substr(3))) return std::string(section) + ".row" + std::to_string(*v);
  }
  return std::string(section) + "." + LowerCase(key);
}

// EncodeF4Hex gives hex digit pairs, and when it yields nothing the bytes are zero. Each pair
// becomes one byte, in the order the string has them.
std::array<std::uint8_t, 4> F4Bytes(double value) {
  const std::string hex = EncodeF4Hex(value).value_or("00000000");
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned b = 0;
    std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, b, 16);
    bytes[i] = static_cast<std::uint8_t>(b);
  }
  return bytes;
}

}  // namespace

ScenarioLoad ParseScenario(std::string_view text, const std::string& fileName) {
  Scenario scenario;
  std::string section;  // canonical lower-case name; empty before the first header
  // Holds keys in their DuplicateKey form, across all sections.
  std::set<std::string> seen;
  int lineNumber = 0;
  // lineNumber is captured by reference and is set before each line is applied, so a refusal names
  // the line it came from.
  auto fail = [&](const std::string& what) {
    return ScenarioLoad{std::nullopt, fileName + ":" + std::to_string(lineNumber) + ": " + what};
  };

  // One line: nothing when it is fine, else the refusal naming it.
  auto applyLine = [&](const IniLine& line) -> std::optional<ScenarioLoad> {
    switch (line.kind) {
      case IniLine::Kind::Blank:
      case IniLine::Kind::Comment:
        return std::nullopt;
      case IniLine::Kind::UnclosedSection:
        return fail("section header without ]");
      case IniLine::Kind::Section: {
        // After a header, only a comment starting with ';' may follow on the same line.
        if (!line.afterHeader.empty() && line.afterHeader.front() != ';') return fail("text after the section header");
        const auto known = std::find_if(std::begin(kSections), std::end(kSections),
                                        [&](const Section& s) { return IniNamesEqual(s.name, line.name); });
        if (known == std::end(kSections)) return fail("unknown section [" + std::string(line.name) + "]");
        // The canonical name is kept, so [BENCH] and [bench] are the same section.
        section = std::string(known->name);
        return std::nullopt;
      }
      case IniLine::Kind::Entry:
        break;
    }
    if (!line.key || line.key->empty()) return fail("expected key = value, found " + Quoted(line.text));
    const std::string_view key = *line.key;
    const std::string_view value = IniTrim(line.value.substr(0, line.value.find(';')));  // no value contains ';'
    if (section.empty()) return fail("key " + Quoted(key) + " outside any section");
    // Duplicates are checked before the value is looked at or applied, so a second occurrence is
    // refused whatever its value.
    if (!seen.insert(DuplicateKey(section, key)).second) {
      return fail("duplicate key " + Quoted(key) + " in [" + section + "]");
    }
    // Of all keys, only [identity] reply may be empty.
    if (value.empty() && !(section == "identity" && IniNamesEqual(key, "reply"))) {
      return fail(std::string(key) + ": no value");
    }
    const KeyOutcome outcome = ApplyKey(scenario, section, key, value);
    if (std::holds_alternative<UnknownKey>(outcome)) {
      return fail("unknown key " + Quoted(key) + " in [" + section + "]");
    }
    if (const Problem& problem = std::get<Problem>(outcome); !problem.empty()) {
      return fail(std::string(key) + ": " + problem);
    }
    return std::nullopt;
  };

  // A UTF-8 byte-order mark is dropped so that it does not spoil the first header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::optional<ScenarioLoad> failed;
  // Returning false stops the walk, so no line after the first refused one is applied.
  ForEachIniLine(text, [&](int number, const IniLine& line) {
    lineNumber = number;
    failed = applyLine(line);
    return !failed;
  });
  if (failed) return *failed;
  return ScenarioLoad{std::move(scenario), {}};
}

// A file that cannot be opened or read, or that is too large, gives "cannot read scenario <path>:
// <reason>"; anything else goes to ParseScenario.
ScenarioLoad LoadScenarioFile(const std::string& path) {
  auto cannot = [&](const std::string& reason) {
    return ScenarioLoad{std::nullopt, "cannot read scenario " + path + ": " + reason};
  };
  // errno is cleared so that a stale value is not reported; if fopen sets none, ENOENT is used.
  errno = 0;
  // The deleter closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return cannot(std::strerror(errno != 0 ? errno : ENOENT));
  std::string text;
  char chunk[4096];
  while (true) {
    errno = 0;
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    text.append(chunk, n);
    // The size is checked after each chunk, so reading stops at most one chunk past the limit; a
    // file of exactly 1 MiB is accepted.
    if (text.size() > kMaxScenarioBytes) {
      return cannot("larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
    }
    // A short read means end of file or an error, and ferror tells the two apart. A file whose
    // size is a multiple of 4096 ends on a read of zero bytes.
    if (n < sizeof chunk) {
      if (std::ferror(file.get())) return cannot(std::strerror(errno != 0 ? errno : EIO));
      break;
    }
  }
  return ParseScenario(text, path);
}

DataFlashRowBytes InitialDataFlashRow(const Scenario& scenario, int n) {
  // A row named in the scenario replaces the default row whole.
  if (const auto it = scenario.rows.find(n); it != scenario.rows.end()) return it->second;
  DataFlashRowBytes row{};
  if (n == 0) {
    // Row 0 holds the sense gain in bytes 0..3 and the capacity gain in bytes 4..7, both in F4
    // form; the offset follows in bytes 8..9 and the sample count in bytes 10..11, each with its
    // high byte first.
    const auto gain = F4Bytes(kDefaultSenseResistorGain);
    const auto capacity = F4Bytes(kDefaultCapacityGain);
    std::copy(gain.begin(), gain.end(), row.begin());
    std::copy(capacity.begin(), capacity.end(), row.begin() + 4);
    const WordBytes offset = SplitWord(kDefaultCcOffset);
    row[8] = offset.high;
    row[9] = offset.low;
    // 16 samples are stored as 0x00, 0x10.
    row[10] = static_cast<std::uint8_t>(kDefaultCcOffsetSamples >> 8);
    row[11] = static_cast<std::uint8_t>(kDefaultCcOffsetSamples & 0xFFU);
    // bytes 12..15 (board, temperature and voltage offsets) stay 0
    for (std::size_t i = kCalibrationBytes; i < row.size(); ++i) {
      // Byte 16 gets 0xA0, and byte 20 gets 0xA0 + 4 = 0xA4.
      row[i] = static_cast<std::uint8_t>(kRow0Filler + (i - kCalibrationBytes));
    }
    return row;
  }
  // Row 15: a pattern of distinct bytes around the temperature-select byte, so a
  // shifted or stray byte in its rewrite shows. Other rows start erased (zero), so
  // a listing of the rows that differ from zero shows only what holds data.
  if (n == kTemperatureSelectRow) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Each byte is n + 17*i, taken modulo 256: byte 0 is 0x0F and byte 2 is 0x31. Byte 12 is
      // then overwritten.
      row[i] = static_cast<std::uint8_t>(static_cast<unsigned>(n) + 0x11U * i);
    }
    row[kTemperatureSelectByte] = kTemperatureSelectDefault;
  }
  return row;
}

// The change is made on a copy, so `bench` is untouched on failure, and `error` may be null.
bool SetBenchValue(Bench& bench, std::string_view key, std::string_view value, std::string* error) {
  value = IniTrim(value);
  for (const auto& k : BenchTable()) {
    if (!IniNamesEqual(k.name, IniTrim(key))) continue;
    Bench changed = bench;
    // An empty value is refused here as it is in a file.
    const Problem problem = value.empty() ? Problem("no value") : k.set(changed, value);
    if (!problem.empty()) {
      if (error) *error = std::string(k.name) + ": " + problem;
      return false;
    }
    bench = changed;
    return true;
  }
  if (error) *error = "unknown bench key " + Quoted(IniTrim(key));
  return false;
}

// The list is built once from BenchTable, so it cannot fall out of step with the keys that are
// accepted.
const std::vector<std::string_view>& BenchKeys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    for (const auto& entry : BenchTable()) k.push_back(entry.name);
    return k;
  }();
  return keys;
}

}  // namespace kv
