// The parser's refusals reworded. The parser says what went wrong in a few fixed English forms,
// each naming the option as declared; the option is looked up to say what it takes.
#include "usage_message.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace kv::cli {

namespace {

// What the tools' value names stand for.
constexpr std::pair<std::string_view, std::string_view> kValueNames[] = {
    {"GAUGE", "sim, sim:FILE (a scenario file) or i2c:/dev/i2c-N"},
    {"ADDR", "a 7-bit bus address such as 0x0B or 11"},
    {"FILE", "a file name"},
    {"DIR", "a folder"},
    {"TEXT", "a text"},
    {"PATH", "a records file, or the line's database as a postgresql:// URL"},
    {"URL", "a postgresql:// URL"},
    {"N", "a whole number"},
    {"DATE", "a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]][Z] (UTC)"},
    {"YYYY-MM-DD", "a day, YYYY-MM-DD (UTC)"},
    {"FORMAT", "csv or jsonl"},
    {"GROUP", "station, day, operator or reference"},
    {"OUTCOME", "pass, fail, none, error or interrupted"},
    {"ROLE=DRIVER[:KEY=VALUE...]", "ROLE=DRIVER, such as voltage=scpi-dmm:conn=tcp-raw/127.0.0.1/5025"},
    {"VALUE UNIT", "a number and its unit, such as 0.02 %"},
};

// "{init,migrate}" as "init or migrate".
std::string Alternatives(std::string_view braced) {
  if (braced.size() >= 2 && braced.front() == '{' && braced.back() == '}') braced = braced.substr(1, braced.size() - 2);
  std::string out;
  std::size_t at = 0;
  while (at <= braced.size()) {
    std::size_t comma = braced.find(',', at);
    if (comma == std::string_view::npos) comma = braced.size();
    const std::string_view item = braced.substr(at, comma - at);
    if (!out.empty()) out += comma == braced.size() ? " or " : ", ";
    out += item;
    at = comma + 1;
  }
  return out;
}

struct Found {
  const CLI::App* command = nullptr;  // where it was declared
  const CLI::Option* option = nullptr;
};

// The option named `name` (as the parser names it), looked for in the commands that were parsed
// first, the innermost first, so that an option several commands declare is the one in use.
Found FindOption(const CLI::App& app, std::string_view name) {
  for (const CLI::App* command : app.get_subcommands()) {
    if (Found found = FindOption(*command, name); found.option != nullptr) return found;
  }
  for (const CLI::Option* option : app.get_options()) {
    if (!name.empty() && option->get_name() == name) return {&app, option};
  }
  return {};
}

// The option as a refusal names it: within a command, the command's name first.
std::string Label(const Found& found) {
  const std::string& name = found.option->get_name();
  if (found.command->get_parent() == nullptr) return name;
  return found.command->get_name() + " " + name;
}

std::string_view Between(std::string_view text, std::string_view before, std::string_view after) {
  const std::size_t start = text.find(before);
  if (start == std::string_view::npos) return {};
  text = text.substr(start + before.size());
  return after.empty() ? text : text.substr(0, text.find(after));
}

int Count(std::string_view digits) {
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string Values(int n) { return n == 1 ? "1 value" : std::to_string(n) + " values"; }

// The parts of a refusal: which option, the value it refused if any, and what went wrong.
struct Refusal {
  std::string name;   // as the parser names the option
  std::string value;  // the value refused, if it gave one
  std::string members;  // the allowed values, when the check listed them
  enum class Kind { Missing, TooMany, TooFew, BadValue, NoValueTaken, Required, Other } kind = Kind::Other;
  int needed = 0;
  int given = 0;
  std::string detail;  // Other: the check's own words
};

// Reads the parser's fixed forms; nothing when `text` is none of them.
std::optional<Refusal> ReadRefusal(std::string_view text) {
  Refusal r;
  using Kind = Refusal::Kind;
  const std::size_t colon = text.find(": ");
  const std::string_view head = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 2);
  if (text.starts_with("Could not convert: ")) {
    r.kind = Kind::BadValue;
    r.name = Between(text, "Could not convert: ", " = ");
    r.value = Between(text, " = ", "");
  } else if (text.starts_with("The value ")) {
    r.kind = Kind::BadValue;
    r.value = Between(text, "The value ", " is not an allowed value for ");
    r.name = Between(text, " is not an allowed value for ", "");
  } else if (text.starts_with("Expected exactly ") || text.starts_with("Expected at least ")) {
    r.kind = Kind::Missing;
    r.needed = Count(Between(text, text.starts_with("Expected exactly ") ? "Expected exactly " : "Expected at least ", ""));
    r.name = Between(text, " arguments to ", ", got ");
    r.given = Count(Between(text, ", got ", ""));
  } else if (text.ends_with(" is required")) {
    r.kind = Kind::Required;
    r.name = text.substr(0, text.size() - std::string_view(" is required").size());
  } else if (!head.empty()) {
    r.name = head;
    if (rest.starts_with("At Most ")) {
      r.kind = Kind::TooMany;
      r.needed = Count(rest.substr(8));
      r.given = Count(Between(rest, "received ", ""));
    } else if (rest.starts_with("At least ")) {
      r.kind = Kind::TooFew;
      r.needed = Count(rest.substr(9));
      r.given = Count(Between(rest, "received ", ""));
    } else if (rest.ends_with(" missing") && rest.find(" required ") != std::string_view::npos) {
      r.kind = Kind::Missing;
      r.needed = Count(rest);
    } else if (rest == "too many inputs for a flag" || rest.starts_with("Should be true/false")) {
      r.kind = Kind::NoValueTaken;
    } else if (const std::size_t notIn = rest.find(" not in {"); notIn != std::string_view::npos) {
      r.kind = Kind::BadValue;
      r.value = rest.substr(0, notIn);
      r.members = Alternatives(rest.substr(notIn + 8));
    } else {
      r.detail = rest;
    }
  } else if (text.ends_with(" was given a disallowed flag override")) {
    r.kind = Kind::NoValueTaken;
    r.name = text.substr(0, text.find(' '));
  } else {
    return std::nullopt;
  }
  return r;
}

}  // namespace

std::string Expectation(const CLI::Option& option) {
  if (option.get_items_expected_max() == 0) return "no value";
  // An argument's description says what it is; an option's value name stands for it.
  if (option.get_positional() && !option.get_description().empty()) return option.get_description();
  const std::string type = option.get_type_name();
  for (const auto& [name, words] : kValueNames) {
    if (type == name) return std::string(words);
  }
  return type.empty() ? std::string("a value") : type;
}

std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
  const std::optional<Refusal> refusal = ReadRefusal(error.what());
  if (!refusal) return error.what();
  const Found found = FindOption(app, refusal->name);
  if (found.option == nullptr) return error.what();
  const std::string label = Label(found);
  const std::string expected = refusal->members.empty() ? Expectation(*found.option) : refusal->members;
  using Kind = Refusal::Kind;
  switch (refusal->kind) {
    case Kind::Missing: {
      // The parser counts what is missing of the first value; the option takes all of them.
      const int needed = std::max(refusal->needed, found.option->get_items_expected_min());
      if (needed > 1) return label + ": expected " + Values(needed) + " after it: " + expected;
      return label + ": expected " + expected + (found.option->get_positional() ? "" : " after it");
    }
    case Kind::TooFew:
      return label + ": " + Values(refusal->needed) + " expected (" + expected + "), got " + std::to_string(refusal->given);
    case Kind::TooMany:
      if (refusal->needed <= 1) return label + ": given " + std::to_string(refusal->given) + " times; give it once";
      return label + ": " + Values(refusal->needed) + " expected (" + expected + "), got " + std::to_string(refusal->given);
    case Kind::BadValue:
      if (found.option->get_items_expected_max() == 0) return label + " takes no value, got '" + refusal->value + "'";
      return label + ": expected " + expected + ", got '" + refusal->value + "'";
    case Kind::NoValueTaken:
      return label + " takes no value";
    case Kind::Required:
      return label + " is needed: " + expected;
    case Kind::Other:
      break;
  }
  return label + ": " + refusal->detail + " (expected " + expected + ")";
}

}  // namespace kv::cli
