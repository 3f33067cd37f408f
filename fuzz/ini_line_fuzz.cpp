// Fuzz target: the INI line reader on arbitrary text, each line checked against the reading rules.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/ini_file.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

[[noreturn]] void Fail(const char* what, int lineNumber) {
  std::fprintf(stderr, "line %d: %s\n", lineNumber, what);
  std::abort();
}

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool Trimmed(std::string_view text) {
  return text.empty() || (kBlanks.find(text.front()) == std::string_view::npos &&
                          kBlanks.find(text.back()) == std::string_view::npos);
}

// What the reading rules promise for one line, read from `raw` (the line without its '\n').
void CheckLine(const kv::IniLine& line, std::string_view raw, int number) {
  auto expect = [number](bool holds, const char* what) {
    if (!holds) Fail(what, number);
  };
  expect(Within(line.text, raw) && line.text == kv::IniTrim(raw), "text is not the trimmed line");
  expect(Within(line.name, line.text) && Within(line.afterHeader, line.text) && Within(line.value, line.text) &&
             (!line.key || Within(*line.key, line.text)),
         "a part lies outside the line");
  switch (line.kind) {
    case kv::IniLine::Kind::Blank:
      expect(line.text.empty(), "a blank line with text");
      break;
    case kv::IniLine::Kind::Comment:
      expect(line.text.front() == ';', "a comment not starting with ';'");
      break;
    case kv::IniLine::Kind::UnclosedSection:
      expect(line.text.front() == '[' && line.text.find(']') == std::string_view::npos, "an unclosed header with ']'");
      break;
    case kv::IniLine::Kind::Section:
      expect(line.text.front() == '[', "a section line not starting with '['");
      expect(line.name.find(']') == std::string_view::npos, "a section name holding ']'");
      expect(Trimmed(line.name) && Trimmed(line.afterHeader), "section name or trailing text not trimmed");
      break;
    case kv::IniLine::Kind::Entry:
      expect(!line.text.empty() && line.text.front() != ';' && line.text.front() != '[', "an entry of another kind");
      expect(line.key.has_value() == (line.text.find('=') != std::string_view::npos), "a key without '=' or lost");
      if (line.key) {
        expect(line.key->find('=') == std::string_view::npos, "a key holding '='");
        expect(Trimmed(*line.key) && Trimmed(line.value), "key or value not trimmed");
      }
      break;
  }
}

}  // namespace

// The whole input is the text. Its first byte also says after which line the visitor stops (0: never), so the
// early stop is exercised too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int stopAfter = size > 0 ? data[0] % 8 : 0;
  std::size_t rest = 0;  // where the next line starts
  int last = 0;
  kv::ForEachIniLine(text, [&](int number, const kv::IniLine& line) {
    if (number != last + 1) Fail("line numbers do not count up by one from 1", number);
    if (stopAfter != 0 && number > stopAfter) Fail("a line after the visitor stopped", number);
    last = number;
    if (rest >= text.size()) Fail("a line past the end of the text", number);
    const std::size_t end = std::min(text.find('\n', rest), text.size());
    CheckLine(line, text.substr(rest, end - rest), number);
    rest = end + 1;
    return number != stopAfter;
  });
  // Every line was visited: as many as the text has (a final '\n' ends a line, it does not start one).
  if (stopAfter == 0 || last < stopAfter) {
    if (rest < text.size()) Fail("lines left unvisited", last);
  }
  return 0;
}
