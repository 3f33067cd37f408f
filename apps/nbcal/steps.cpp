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

const MemberInfo* FindMember(std::string_view name) {
  for (const auto& info : kMembers) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// A word that is meant as a number: an optional sign, then a digit.
bool LooksNumeric(std::string_view word) {
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

// A signed 16-bit integer in decimal, or in hex after 0x.
bool ParseInt16(std::string_view word, std::int16_t* out) {
  const std::optional<std::int64_t> value = ParsePrefixedInteger(word);
  if (!value || *value < std::numeric_limits<std::int16_t>::min() || *value > std::numeric_limits<std::int16_t>::max()) {
    return false;
  }
  *out = static_cast<std::int16_t>(*value);
  return true;
}

bool ParseSeconds(std::string_view word, double* out) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) return false;
  if (!std::isfinite(value) || value < 0.0 || value > kMaxWaitSeconds) return false;
  *out = value;
  return true;
}

struct Keyword {
  std::string_view word;
  StepKind kind;
};

constexpr Keyword kKeywords[] = {
    {"show", StepKind::Show},   {"set", StepKind::Set},     {"check", StepKind::Check},
    {"uncheck", StepKind::Uncheck}, {"click", StepKind::Click}, {"tab", StepKind::Tab},
    {"wait", StepKind::Wait},   {"tick", StepKind::Tick},   {"bench", StepKind::Bench},
    {"call", StepKind::Call},   {"verify", StepKind::Verify}, {"measure", StepKind::Measure},
    {"load", StepKind::Load},   {"end", StepKind::End},
};

constexpr MeasuredInfo kMeasured[] = {
    {"voltage", "txtCalMeasVoltage(0)"},
    {"temp0", "txtMeasTemp(0)"},
    {"temp1", "txtMeasTemp(1)"},
    {"current", "txtMeasuredCurrent"},
};

// A decimal number with an optional sign and exponent; finite.
bool ParseDecimal(std::string_view word, double* out) {
  if (word.size() > 1 && word.front() == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

}  // namespace

const MeasuredInfo& Info(Measured measured) { return kMeasured[static_cast<std::size_t>(measured)]; }

StepList ParseSteps(const std::vector<std::string>& words) {
  StepList list;
  std::size_t i = 0;
  auto fail = [&list](std::string message) {
    list.steps.clear();
    list.error = std::move(message);
    return list;
  };
  // Texts typed into the panel reach the record and the line's database: UTF-8, as step lines.
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (!IsUtf8Text(words[w])) return fail("step word " + std::to_string(w + 1) + " is not UTF-8 text");
  }
  while (i < words.size()) {
    const std::string& word = words[i++];
    const Keyword* keyword = nullptr;
    for (const auto& k : kKeywords) {
      if (k.word == word) keyword = &k;
    }
    if (keyword == nullptr) {
      if (!word.empty() && word.front() == '-') {
        return fail("unknown option " + Quoted(word) + " (options go before the steps)");
      }
      return fail("unknown step " + Quoted(word));
    }
    Step step;
    step.kind = keyword->kind;
    step.written = word;
    auto operand = [&](std::string* out) {
      if (i >= words.size()) return false;
      *out = words[i++];
      step.written += " " + *out;
      return true;
    };
    std::string arg;
    switch (step.kind) {
      case StepKind::Show:
      case StepKind::Tick:
      case StepKind::End:
        break;
      case StepKind::Verify:
        // Its operands are the words that follow with an = in them (no step's name has one).
        while (i < words.size() && words[i].find('=') != std::string::npos) {
          operand(&arg);
          const auto eq = arg.find('=');
          const std::string name = arg.substr(0, eq);
          const auto* info = std::find_if(std::begin(kMeasured), std::end(kMeasured),
                                          [&](const MeasuredInfo& m) { return m.name == name; });
          if (info == std::end(kMeasured)) {
            return fail("verify: unknown measurement " + Quoted(name) + " (voltage, temp0, temp1, current)");
          }
          MeasuredLimit limit;
          limit.measured = static_cast<Measured>(info - std::begin(kMeasured));
          std::string why;
          const auto range = records::ParseLimit(std::string_view(arg).substr(eq + 1), &why);
          if (!range) return fail("verify " + name + ": " + why);
          limit.limit = *range;
          step.limits.push_back(limit);
        }
        break;
      case StepKind::Set: {
        if (!operand(&arg)) return fail("set: missing NAME=TEXT");
        const auto eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) return fail("set: expected NAME=TEXT, got " + Quoted(arg));
        step.name = arg.substr(0, eq);
        step.text = arg.substr(eq + 1);
        break;
      }
      case StepKind::Check:
      case StepKind::Uncheck:
      case StepKind::Click:
        if (!operand(&step.name)) return fail(word + ": missing control name");
        break;
      case StepKind::Tab:
        if (!operand(&arg)) return fail("tab: missing tab number");
        if (!ParseInt16(arg, &step.number) || step.number < 0) return fail("tab: bad tab number " + Quoted(arg));
        break;
      case StepKind::Wait:
        if (!operand(&arg)) return fail("wait: missing seconds");
        if (!ParseSeconds(arg, &step.seconds)) {
          return fail("wait: bad seconds " + Quoted(arg) + " (a number from 0 to 86400)");
        }
        break;
      case StepKind::Bench: {
        if (!operand(&arg)) return fail("bench: missing KEY=VALUE");
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return fail("bench: expected KEY=VALUE, got " + Quoted(arg));
        step.name = arg.substr(0, eq);
        step.text = arg.substr(eq + 1);
        Bench scratch;
        std::string why;
        if (!SetBenchValue(scratch, step.name, step.text, &why)) return fail("bench: " + why);
        break;
      }
      case StepKind::Measure:
        if (!operand(&step.name)) return fail("measure: missing voltage, temperature or current");
        if (step.name != "voltage" && step.name != "temperature" && step.name != "current") {
          return fail("measure: unknown value " + Quoted(step.name) + " (voltage, temperature, current)");
        }
        break;
      case StepKind::Load:
        if (!operand(&arg)) return fail("load: missing current=MA or off");
        if (arg == "off") break;
        if (arg.rfind("current=", 0) != 0 || !ParseDecimal(std::string_view(arg).substr(8), &step.milliamperes)) {
          return fail("load: expected current=MA (a number of mA) or off, got " + Quoted(arg));
        }
        // Optional settling terms follow as KEY=VALUE.
        while (i < words.size() && (words[i].rfind("tolerance=", 0) == 0 || words[i].rfind("timeout=", 0) == 0)) {
          operand(&arg);
          const bool tolerance = arg.rfind("tolerance=", 0) == 0;
          double value = 0.0;
          if (!ParseDecimal(std::string_view(arg).substr(arg.find('=') + 1), &value) || value < 0.0 ||
              (!tolerance && value > kMaxWaitSeconds)) {
            return fail("load: bad " + Quoted(arg) + " (tolerance in mA, timeout from 0 to 86400 s)");
          }
          (tolerance ? step.toleranceMa : step.timeoutSeconds) = value;
        }
        break;
      case StepKind::Call: {
        if (!operand(&step.name)) return fail("call: missing member name");
        const MemberInfo* info = FindMember(step.name);
        if (info == nullptr) return fail("call: unknown member " + Quoted(step.name));
        step.member = info->member;
        switch (info->argument) {
          case MemberInfo::Argument::None:
            break;
          case MemberInfo::Argument::OptionalNumber:
            if (i >= words.size() || !LooksNumeric(words[i])) break;
            [[fallthrough]];
          case MemberInfo::Argument::Number:
            if (!operand(&arg)) return fail("call " + step.name + ": missing number");
            if (!ParseInt16(arg, &step.number)) {
              return fail("call " + step.name + ": bad number " + Quoted(arg) + " (a 16-bit integer)");
            }
            step.hasArgument = true;
            break;
          case MemberInfo::Argument::Text:
            if (!operand(&step.text)) return fail("call " + step.name + ": missing text");
            step.hasArgument = true;
            break;
        }
        break;
      }
    }
    list.steps.push_back(std::move(step));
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
                           measure current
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
  help.replace(help.find("@KEYS@"), 6, keys);
  return help;
}

}  // namespace kv::nbcal
