// Parsing and checking of the operator steps.
#include "steps.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "formats/prefixed_integer.h"
#include "formats/utf8_text.h"
#include "sim/scenario.h"

namespace kv::nbcal {

namespace {

struct MemberInfo {
  std::string_view name;
  Member member;
  // The argument kind decides how CallOperands reads what follows the member name.
  enum class Argument { None, OptionalNumber, Number, Text } argument;
};

constexpr MemberInfo kMembers[] = {
    {"Caption", Member::Caption, MemberInfo::Argument::None},
    {"TargetAddress", Member::TargetAddress, MemberInfo::Argument::OptionalNumber},
    {"KyMAC", Member::KyMAC, MemberInfo::Argument::Number},
    {"TargetInfo", Member::TargetInfo, MemberInfo::Argument::Text},
    {"GetConfigSection", Member::GetConfigSection, MemberInfo::Argument::Text},
    {"ReadandDisplayAllDeviceDataonDisplay", Member::ReadandDisplayAllDeviceDataonDisplay,
     MemberInfo::Argument::None},
    {"AlignTemperatureControls", Member::AlignTemperatureControls, MemberInfo::Argument::None},
    {"EnterCalibrationMode", Member::EnterCalibrationMode, MemberInfo::Argument::OptionalNumber},
    {"ExitCalibrationMode", Member::ExitCalibrationMode, MemberInfo::Argument::None},
};

// The lookup is a linear, case-sensitive match on the exact name. An unknown name gives null,
// which CallOperands turns into a usage error.
const MemberInfo* FindMember(std::string_view name) {
  for (const auto& info : kMembers) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// A word that is meant as a number: an optional sign, then a digit.
bool LooksNumeric(std::string_view word) {
  // This only decides whether an optional number is present. "-x" does not count, so it is left
  // for the next step. "7abc" does count, so it later fails ParseInt16 as a bad number instead of
  // being read as a keyword.
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

// A signed 16-bit integer in decimal, or in hex after 0x.
bool ParseInt16(std::string_view word, std::int16_t* out) {
  const std::optional<std::int64_t> value = ParsePrefixedInteger(word);
  // The value is parsed wide and then range-checked, so 40000 is refused while -32768 and 32767
  // are taken.
  if (!value || *value < std::numeric_limits<std::int16_t>::min() || *value > std::numeric_limits<std::int16_t>::max()) {
    return false;
  }
  *out = static_cast<std::int16_t>(*value);
  return true;
}

bool ParseSeconds(std::string_view word, double* out) {
  // A single leading '+' is removed first, because std::from_chars accepts only a minus sign.
  // "++1" therefore still fails.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) return false;
  // Infinity, NaN and negative values are refused, as is anything above kMaxWaitSeconds.
  if (!std::isfinite(value) || value < 0.0 || value > kMaxWaitSeconds) return false;
  *out = value;
  return true;
}

// This table is indexed by the Measured value in Info, and VerifyOperands turns a position back
// into a Measured. Its order must therefore follow that enum.
constexpr MeasuredInfo kMeasured[] = {
    {"voltage", "txtCalMeasVoltage(0)"},
    {"temp0", "txtMeasTemp(0)"},
    {"temp1", "txtMeasTemp(1)"},
    {"current", "txtMeasuredCurrent"},
};

// A decimal number with an optional sign and exponent; finite.
bool ParseDecimal(std::string_view word, double* out) {
  // The '+' is removed only when a digit-like character follows. "+-5", "++5" and a lone "+" are
  // left as they are and fail. "+2.5e3" gives 2500.
  if (word.size() > 1 && word.front() == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

}  // namespace

// The index is not checked: the Measured value has to lie inside kMeasured.
const MeasuredInfo& Info(Measured measured) { return kMeasured[static_cast<std::size_t>(measured)]; }

namespace {

// The words of the steps, read one after the other; the operands a step takes join its
// written form.
class StepWords {
 public:
  // Only a reference to the words is kept, so the vector must outlive the reader.
  explicit StepWords(const std::vector<std::string>& words) : words_(words) {}
  bool AtEnd() const { return next_ >= words_.size(); }
  // The next word, not taken; empty at the end.
  std::string_view Peek() const { return AtEnd() ? std::string_view() : std::string_view(words_[next_]); }
  // No end check is made here: callers call AtEnd first, as the ParseSteps loop does.
  const std::string& TakeKeyword() { return words_[next_++]; }
  // Takes the next word as an operand of `step`; false at the end.
  bool TakeOperand(Step& step, std::string* out) {
    if (AtEnd()) return false;
    *out = words_[next_++];
    // written grows word by word, for example "set" then "set a=b". Quotes from the line are gone,
    // since the words are already split.
    step.written += " " + *out;
    return true;
  }

 private:
  const std::vector<std::string>& words_;
  std::size_t next_ = 0;
};

// Each reads a step's operands into `step`: "" when they fit, else the usage error.
using OperandParser = std::string (*)(StepWords& words, Step& step);

std::string NoOperands(StepWords&, Step&) { return {}; }

std::string SetOperands(StepWords& words, Step& step) {
  std::string arg;
  if (!words.TakeOperand(step, &arg)) return "set: missing NAME=TEXT";
  const auto eq = arg.find('=');
  // The split is at the first '='. An empty name is refused, but an empty TEXT is allowed ("a="
  // empties the box), and the TEXT may hold further '='.
  if (eq == std::string::npos || eq == 0) return "set: expected NAME=TEXT, got " + Quoted(arg);
  step.name = arg.substr(0, eq);
  step.text = arg.substr(eq + 1);
  return {};
}

std::string ControlNameOperand(StepWords& words, Step& step) {
  // The keyword is copied before TakeOperand extends written, so the error names only the keyword.
  const std::string keyword = step.written;
  if (!words.TakeOperand(step, &step.name)) return keyword + ": missing control name";
  return {};
}

std::string TabOperand(StepWords& words, Step& step) {
  std::string arg;
  if (!words.TakeOperand(step, &arg)) return "tab: missing tab number";
  // Only negatives are refused here. CheckControls later tests the number against the tab
  // control's tab count.
  if (!ParseInt16(arg, &step.number) || step.number < 0) return "tab: bad tab number " + Quoted(arg);
  return {};
}

std::string WaitOperand(StepWords& words, Step& step) {
  std::string arg;
  if (!words.TakeOperand(step, &arg)) return "wait: missing seconds";
  if (!ParseSeconds(arg, &step.seconds)) return "wait: bad seconds " + Quoted(arg) + " (a number from 0 to 86400)";
  return {};
}

std::string BenchOperand(StepWords& words, Step& step) {
  std::string arg;
  if (!words.TakeOperand(step, &arg)) return "bench: missing KEY=VALUE";
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return "bench: expected KEY=VALUE, got " + Quoted(arg);
  step.name = arg.substr(0, eq);
  step.text = arg.substr(eq + 1);
  // The value is tried on a throwaway Bench so that a bad key or value is a usage error before the
  // run. The real change happens when the step runs.
  Bench scratch;
  std::string why;
  if (!SetBenchValue(scratch, step.name, step.text, &why)) return "bench: " + why;
  return {};
}

// A member's name, then its argument as the member takes one.
std::string CallOperands(StepWords& words, Step& step) {
  if (!words.TakeOperand(step, &step.name)) return "call: missing member name";
  const MemberInfo* info = FindMember(step.name);
  if (info == nullptr) return "call: unknown member " + Quoted(step.name);
  step.member = info->member;
  std::string arg;
  switch (info->argument) {
    case MemberInfo::Argument::None:
      break;
    case MemberInfo::Argument::OptionalNumber:
      // The number is taken only when the next word looks numeric. "call TargetAddress tick" reads
      // the address and then ticks, while "call TargetAddress 7" sets it.
      if (words.AtEnd() || !LooksNumeric(words.Peek())) break;
      [[fallthrough]];
    case MemberInfo::Argument::Number:
      if (!words.TakeOperand(step, &arg)) return "call " + step.name + ": missing number";
      if (!ParseInt16(arg, &step.number)) {
        return "call " + step.name + ": bad number " + Quoted(arg) + " (a 16-bit integer)";
      }
      // hasArgument is set only when a number or text was taken. That is how Session tells, for
      // example, setting TargetAddress apart from reading it.
      step.hasArgument = true;
      break;
    case MemberInfo::Argument::Text:
      if (!words.TakeOperand(step, &step.text)) return "call " + step.name + ": missing text";
      step.hasArgument = true;
      break;
  }
  return {};
}

// Its operands are the words that follow with an = in them (no step's name has one).
std::string VerifyOperands(StepWords& words, Step& step) {
  std::string arg;
  // Peek is empty at the end, which stops the loop. Zero limits are allowed, and the verify then
  // checks only calibration mode.
  while (words.Peek().find('=') != std::string_view::npos) {
    words.TakeOperand(step, &arg);
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const auto* info =
        std::find_if(std::begin(kMeasured), std::end(kMeasured), [&](const MeasuredInfo& m) { return m.name == name; });
    // Every word holding '=' is taken as a limit, so a misspelled name such as "volts=1" is an
    // error rather than the start of another step.
    if (info == std::end(kMeasured)) return "verify: unknown measurement " + Quoted(name) + " (voltage, temp0, temp1, current)";
    MeasuredLimit limit;
    limit.measured = static_cast<Measured>(info - std::begin(kMeasured));
    std::string why;
    const auto range = records::ParseLimit(std::string_view(arg).substr(eq + 1), &why);
    // ParseLimit's reason is prefixed with the measurement's name.
    if (!range) return "verify " + name + ": " + why;
    limit.limit = *range;
    step.limits.push_back(limit);
  }
  return {};
}

std::string MeasureOperand(StepWords& words, Step& step) {
  if (!words.TakeOperand(step, &step.name)) return "measure: missing voltage, temperature or current";
  // "temperature" means both sensors, while "temperature0" and "temperature1" each mean one.
  if (step.name != "voltage" && step.name != "temperature" && step.name != "temperature0" &&
      step.name != "temperature1" && step.name != "current") {
    return "measure: unknown value " + Quoted(step.name) + " (voltage, temperature, temperature0, temperature1, current)";
  }
  return {};
}

// current=MA or off; optional settling terms follow as KEY=VALUE.
std::string LoadOperands(StepWords& words, Step& step) {
  std::string arg;
  if (!words.TakeOperand(step, &arg)) return "load: missing current=MA or off";
  // "off" returns without reading a current, so the step keeps Step's default current and settling
  // terms.
  if (arg == "off") return {};
  // rfind with position 0 is a prefix test, and substr(8) skips "current=". For example,
  // "current=-2000" gives -2000 mA.
  if (arg.rfind("current=", 0) != 0 || !ParseDecimal(std::string_view(arg).substr(8), &step.milliamperes)) {
    return "load: expected current=MA (a number of mA) or off, got " + Quoted(arg);
  }
  // The terms may come in either order and may repeat, and the last one of each wins.
  while (words.Peek().starts_with("tolerance=") || words.Peek().starts_with("timeout=")) {
    words.TakeOperand(step, &arg);
    const bool tolerance = arg.rfind("tolerance=", 0) == 0;
    double value = 0.0;
    if (!ParseDecimal(std::string_view(arg).substr(arg.find('=') + 1), &value) || value < 0.0 ||
        (!tolerance && value > kMaxWaitSeconds)) {
      return "load: bad " + Quoted(arg) + " (tolerance in mA, timeout from 0 to 86400 s)";
    }
    (tolerance ? step.toleranceMa : step.timeoutSeconds) = value;
  }
  return {};
}

struct Keyword {
  std::string_view word;
  StepKind kind;
  OperandParser operands;
};

// Lookup is by exact match. After the keyword is taken, its parser reads only the operands of that
// step.
constexpr Keyword kKeywords[] = {
    {"show", StepKind::Show, NoOperands},
    {"set", StepKind::Set, SetOperands},
    {"check", StepKind::Check, ControlNameOperand},
    {"uncheck", StepKind::Uncheck, ControlNameOperand},
    {"click", StepKind::Click, ControlNameOperand},
    {"tab", StepKind::Tab, TabOperand},
    {"wait", StepKind::Wait, WaitOperand},
    {"tick", StepKind::Tick, NoOperands},
    {"bench", StepKind::Bench, BenchOperand},
    {"call", StepKind::Call, CallOperands},
    {"verify", StepKind::Verify, VerifyOperands},
    {"measure", StepKind::Measure, MeasureOperand},
    {"load", StepKind::Load, LoadOperands},
    {"end", StepKind::End, NoOperands},
};

}  // namespace

StepList ParseSteps(const std::vector<std::string>& words) {
  StepList list;
  auto fail = [&list](std::string message) {
    // The steps are cleared on any error, so a caller never sees a partial list beside an error.
    list.steps.clear();
    list.error = std::move(message);
    return list;
  };
  // Texts typed into the panel reach the record and the line's database: UTF-8, as step lines.
  for (std::size_t w = 0; w < words.size(); ++w) {
    // Every word is checked before any parsing, and the word number given is 1-based.
    if (!IsUtf8Text(words[w])) return fail("step word " + std::to_string(w + 1) + " is not UTF-8 text");
  }
  StepWords reader(words);
  while (!reader.AtEnd()) {
    const std::string& word = reader.TakeKeyword();
    const auto* keyword =
        std::find_if(std::begin(kKeywords), std::end(kKeywords), [&](const Keyword& k) { return k.word == word; });
    if (keyword == std::end(kKeywords)) {
      // A word starting with '-' where a step is expected is most likely an option put after the
      // steps, so the message says so.
      if (!word.empty() && word.front() == '-') return fail("unknown option " + Quoted(word) + " (options go before the steps)");
      return fail("unknown step " + Quoted(word));
    }
    Step step;
    step.kind = keyword->kind;
    step.written = word;
    if (std::string error = keyword->operands(reader, step); !error.empty()) return fail(std::move(error));
    list.steps.push_back(std::move(step));
    // A step after `end` would never run: refused rather than skipped without a word.
    if (list.steps.back().kind == StepKind::End && !reader.AtEnd()) {
      return fail(std::string(reader.Peek()) + ": a step after end (end is the pack's last step)");
    }
  }
  return list;
}

std::string CheckControls(const std::vector<Step>& steps, const std::vector<Control>& controls) {
  auto find = [&controls](std::string_view name) -> const Control* {
    for (const auto& c : controls) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  // The first problem found is returned. Steps other than set, check, uncheck, click and tab name
  // no control and pass unchecked.
  for (const auto& step : steps) {
    ControlKind wanted{};
    std::string_view what;
    switch (step.kind) {
      case StepKind::Set: wanted = ControlKind::TextBox; what = "a text box"; break;
      case StepKind::Check:
      case StepKind::Uncheck: wanted = ControlKind::CheckBox; what = "a check box"; break;
      case StepKind::Click: wanted = ControlKind::Button; what = "a button"; break;
      case StepKind::Tab: {
        const Control* tabs = find(ctl::kTabs);
        // Without a tab control the count is 0, so every tab step is refused. The cast is sound
        // because TabOperand already refused negative numbers.
        const auto count = tabs == nullptr ? 0U : tabs->tabCaptions.size();
        if (static_cast<std::size_t>(step.number) >= count) {
          return step.written + ": no such tab (the tab control has " + std::to_string(count) + ")";
        }
        continue;
      }
      default:
        continue;
    }
    const Control* control = find(step.name);
    if (control == nullptr) return step.written + ": unknown control " + Quoted(step.name);
    if (control->kind != wanted) return step.written + ": " + step.name + " is not " + std::string(what);
    if (step.kind == StepKind::Set) {
      if (control->locked) return step.written + ": " + step.name + " is locked";
      // A maxLength of 0 or less means no limit. Otherwise TextLength of the text is compared with
      // it.
      if (control->maxLength > 0 && TextLength(step.text) > static_cast<std::size_t>(control->maxLength)) {
        return step.written + ": " + step.name + " takes at most " + std::to_string(control->maxLength) +
               " characters";
      }
    }
  }
  return {};
}

std::string StepHelp() {
  std::string keys;
  for (const auto key : BenchKeys()) keys += " " + std::string(key);
  std::string help = R"(Steps (run in order):
  show                     show the control again (start-up runs again)
  set NAME=TEXT            type TEXT into a text box: set txtVoltage(0)=4000
                           (empty TEXT empties the box; a locked box or a TEXT
                           longer than the box takes is a usage error)
  check NAME               tick a check box: check chkTemp(1)
  uncheck NAME             clear a check box: uncheck chkUpdates
  click NAME               click a button: click btnPackCurrent
  tab N                    click tab N of the tab control: tab 1
  wait SECONDS             let time pass, delivering timer ticks as they fall
                           due: wait 4.5
  tick                     run the tmrScan handler once, as a timer tick would
  bench KEY=VALUE          change a bench value of the simulated gauge:
                           bench current=0
                           keys:@KEYS@
  call MEMBER [ARG ...]    call a public member of NBCal and print its result:
                           call Caption             call TargetAddress
                           call TargetAddress 7     call KyMAC 68
                           call TargetInfo "bench 3"
                           call GetConfigSection ab.cd.ef
                           call EnterCalibrationMode 5
                           call ExitCalibrationMode
                           call ReadandDisplayAllDeviceDataonDisplay
                           call AlignTemperatureControls
  measure NAME             fill an actual value box from the bench's reference
                           instrument: measure voltage, measure temperature,
                           measure current; measure temperature0 (or 1) fills
                           one sensor's box
  load current=MA [tolerance=MA] [timeout=SECONDS]
                           set the load and wait until its read-back settles
                           (default 10 mA, 5 s; otherwise the step fails and
                           the load is off): load current=-2000
  load off                 switch the load off
  verify [NAME=LIMITS ...] read the gauge once and check each value against its
                           limits, and that the gauge left calibration mode:
                           verify voltage=4000+-5 temp0=24.5..25.5
                           names: voltage (mV), temp0, temp1 (internal,
                           external sensor, C), current (mA)
                           LIMITS: VALUE+-TOL, VALUE±TOL or LOW..HIGH, inclusive
  end                      the pack is done; no step after it runs (steps
                           from standard input end their pack with it)
)";
  // The bench keys, each with a leading space, replace the marker, and 6 is the marker's length.
  help.replace(help.find("@KEYS@"), 6, keys);
  return help;
}

}  // namespace kv::nbcal
