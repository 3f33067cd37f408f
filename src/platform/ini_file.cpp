// Reading INI files: whole-file reads, one section searched per call.
#include "platform/ini_file.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace kv {

namespace {

// CR counts as a blank, so lines ending CRLF lose the CR when trimmed.
constexpr std::string_view kBlanks = " \t\r\v\f";

// Only ASCII letters fold; every other byte, UTF-8 included, compares exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The file's bytes (at most kIniMaxFileBytes); nothing when it is not a
// readable regular file. The regular-file check keeps a FIFO or device from
// blocking or streaming forever.
std::optional<std::string> ReadWholeFile(const std::string& file) {
  std::error_code ec;
  // An empty name or a failed status check counts as missing, like a non-regular file.
  if (file.empty() || !std::filesystem::is_regular_file(file, ec) || ec) return std::nullopt;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string content;
  char chunk[8192];
  bool failed = false;
  // Reads in chunks up to the cap; a longer file is cut at kIniMaxFileBytes without any error.
  while (content.size() < kIniMaxFileBytes) {
    const std::size_t want = std::min(sizeof chunk, kIniMaxFileBytes - content.size());
    const std::size_t got = std::fread(chunk, 1, want, f);
    content.append(chunk, got);
    // A short read ends the loop: at end of file the content is kept, on a read error it is
    // discarded.
    if (got < want) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) return std::nullopt;
  return content;
}

// Calls `visit` for every entry of the first section named `section`, with its
// line number, in file order, until it returns false. Returns false when the
// file is missing.
bool VisitSection(const std::string& section, const std::string& file,
                  const std::function<bool(int lineNumber, const IniLine&)>& visit) {
  const std::optional<std::string> content = ReadWholeFile(file);
  if (!content) return false;
  // The wanted name is trimmed like header names, so " Main " finds [Main].
  const std::string_view wanted = IniTrim(section);
  bool inSection = false;
  bool seen = false;
  ForEachIniLine(*content, [&](int lineNumber, const IniLine& line) {
    switch (line.kind) {
      case IniLine::Kind::Section:
        // The next header after the matched section stops the walk; a later header of the same
        // name never matches because `seen` is already true.
        if (inSection) return false;  // only the first such section counts
        inSection = !seen && IniNamesEqual(line.name, wanted);
        seen = seen || inSection;
        return true;
      case IniLine::Kind::Entry:
        // Entries outside the wanted section are skipped; inside it, the visitor's false stops the
        // walk.
        return !inSection || visit(lineNumber, line);
      default:
        return true;  // blank, comment, malformed header
    }
  });
  // True even when the section is absent; only a missing file gives false.
  return true;
}

std::optional<std::string_view> FindValue(const std::string& section, const std::string& key, const std::string& file,
                                          std::string& storage) {
  std::optional<IniEntry> entry = IniFindEntry(section, key, file);
  if (!entry) return std::nullopt;
  // The value moves into the caller's storage so the returned view outlives the entry.
  storage = std::move(entry->value);
  return std::string_view(storage);
}

std::string LowerAsciiText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace

std::string_view IniTrim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  // An all-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IniNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

IniLine ReadIniLine(std::string_view rawLine) {
  IniLine line;
  line.text = IniTrim(rawLine);
  if (line.text.empty()) return line;
  if (line.text.front() == ';') {
    line.kind = IniLine::Kind::Comment;
    return line;
  }
  if (line.text.front() == '[') {
    // The first ']' ends the name: "[a]b]" names "a" and leaves "b]" after the header.
    const std::size_t close = line.text.find(']');
    if (close == std::string_view::npos) {
      line.kind = IniLine::Kind::UnclosedSection;
      return line;
    }
    line.kind = IniLine::Kind::Section;
    line.name = IniTrim(line.text.substr(1, close - 1));
    line.afterHeader = IniTrim(line.text.substr(close + 1));
    return line;
  }
  // A line without '=' is still an entry, with no key: it counts in IniSectionCharCount but
  // matches no key lookup.
  line.kind = IniLine::Kind::Entry;
  const std::size_t eq = line.text.find('=');
  if (eq != std::string_view::npos) {
    line.key = IniTrim(line.text.substr(0, eq));
    line.value = IniTrim(line.text.substr(eq + 1));
  }
  return line;
}

void ForEachIniLine(std::string_view text, const std::function<bool(int lineNumber, const IniLine&)>& visit) {
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without LF still counts; text ending in LF yields no extra empty line.
    if (end == std::string_view::npos) end = text.size();
    if (!visit(++lineNumber, ReadIniLine(text.substr(pos, end - pos)))) return;
    pos = end + 1;
  }
}

int IniSectionCharCount(const std::string& section, const std::string& file) {
  std::size_t count = 0;
  // Example: entry "Key = 5" counts as "Key=5", 5 characters plus 1 terminator = 6; a line without
  // '=' counts its trimmed text plus 1.
  VisitSection(section, file, [&](int, const IniLine& entry) {
    // The section reader hands entries over as "key=value" with the blanks
    // around '=' dropped, each followed by a terminator.
    count += entry.key ? entry.key->size() + 1 + entry.value.size() : entry.text.size();
    count += 1;
    return true;
  });
  // Bounded by kIniMaxFileBytes plus one per line, well within int.
  return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

std::string IniReadString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          const std::string& file) {
  std::string storage;
  const std::optional<std::string_view> value = FindValue(section, key, file, storage);
  // A missing file, section or key gives the default; a found but empty value gives empty text.
  if (!value) return defaultValue;
  return std::string(IniUnquote(*value));
}

std::string_view IniUnquote(std::string_view value) {
  // Needs two or more characters with the same quote at both ends: "'a" is kept as is, two double
  // quotes give empty text.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::int64_t IniReadInt(const std::string& section, const std::string& key, std::int64_t defaultValue,
                        const std::string& file) {
  std::string storage;
  const std::optional<std::string_view> value = FindValue(section, key, file, storage);
  // An empty value takes the default, unlike IniReadString; any other text is parsed leniently, so
  // "abc" gives 0, not the default.
  if (!value || value->empty()) return defaultValue;
  return IniParseInteger(*value).value;
}

IniInteger IniParseInteger(std::string_view text) {
  if (text.empty()) return {};
  // One optional sign; a second one is not a digit and ends the number at 0.
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  // Accumulate as a negative number so INT64_MIN itself is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Checked before multiplying: acc * 10 - digit stays at or above INT64_MIN exactly when acc is
    // at least (INT64_MIN + digit) / 10, since that division rounds toward zero.
    if (acc < (kMin + digit) / 10) {
      // Beyond the range: the caller's range check refuses the saturated value.
      return {negative ? kMin : std::numeric_limits<std::int64_t>::max(),
              text.find_first_not_of("0123456789") == std::string_view::npos};
    }
    acc = acc * 10 - digit;
    ++digits;
  }
  // Example: "12x" reads 2 of 3 characters, giving 12 with whole false.
  const bool whole = digits > 0 && digits == text.size();
  if (negative) return {acc, whole};
  // A positive text reaching INT64_MIN is one beyond INT64_MAX, as "9223372036854775808", and
  // saturates to INT64_MAX.
  if (acc == kMin) return {std::numeric_limits<std::int64_t>::max(), whole};
  return {-acc, whole};
}

std::optional<double> IniParseDecimal(std::string_view text) {
  // from_chars reads the C locale's form whatever the process's locale; it takes no '+'.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text fails the parse, and so does a value out of double range, which from_chars
  // reports as result_out_of_range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<IniEntry> IniFindEntry(const std::string& section, const std::string& key, const std::string& file) {
  const std::string_view wanted = IniTrim(key);
  std::optional<IniEntry> found;
  VisitSection(section, file, [&](int lineNumber, const IniLine& entry) {
    if (entry.key && IniNamesEqual(*entry.key, wanted)) {
      // The section kept is the caller's name, trimmed; the key is the file's spelling; the value
      // keeps its quotes.
      found = IniEntry{std::string(IniTrim(section)), std::string(*entry.key), std::string(entry.value), lineNumber};
      return false;
    }
    return true;
  });
  return found;
}

std::vector<IniEntry> IniReadableEntries(const std::string& file) {
  std::vector<IniEntry> entries;
  const std::optional<std::string> content = ReadWholeFile(file);
  if (!content) return entries;
  // Names are lowercased before insertion, so repeats that differ only in case are skipped.
  std::set<std::string> sectionsSeen;
  std::set<std::string> keysSeen;
  std::optional<std::string> section;  // nothing outside a readable section
  ForEachIniLine(*content, [&](int lineNumber, const IniLine& line) {
    if (line.kind == IniLine::Kind::Section) {
      // Each header closes the current section; a repeated name leaves its entries unreadable
      // until the next new section.
      section.reset();
      // Keys are tracked per section, so the same key may appear once in each section.
      keysSeen.clear();
      if (sectionsSeen.insert(LowerAsciiText(line.name)).second) section = std::string(line.name);
    } else if (line.kind == IniLine::Kind::Entry && section && line.key &&
               keysSeen.insert(LowerAsciiText(*line.key)).second) {
      entries.push_back({*section, std::string(*line.key), std::string(line.value), lineNumber});
    }
    return true;
  });
  return entries;
}

}  // namespace kv
