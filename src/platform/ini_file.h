// Reading INI files: the three reads the configuration uses (section presence, text, integer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Only this much of a file is read; anything beyond it is ignored. The
// control's INI files are a few kilobytes, so this only guards against a
// huge or runaway file.
inline constexpr std::size_t kIniMaxFileBytes = std::size_t{1} << 20;

// File rules, applied on every call (nothing is cached, nothing is written):
// - A file that is not a regular file or cannot be read counts as missing.
// - Lines end with LF (a CR before it is a blank); each line is trimmed of
//   blanks (space, tab, CR, VT, FF) at both ends.
// - A line whose first character is ';' is a comment.
// - "[name]" starts a section; blanks around the name are ignored and text
//   after ']' is ignored. A '[' line without ']' is malformed and skipped.
//   Lines before the first section header belong to no section.
// - Any other line is an entry of the current section. "key=value" splits at
//   the first '='; blanks around key and value are ignored. A line without
//   '=' still makes its section present but gives no key.
// - Section and key names match without regard to (ASCII) case. When a section
//   appears twice only the first is searched; when a key appears twice in it
//   the first wins.

// One line of an INI text as the rules above read it. The settings reads and the
// simulated gauge's scenario files both go through it; the scenario parser is
// stricter about what it accepts.
struct IniLine {
  enum class Kind {
    Blank,
    Comment,
    Section,          // `name` and `afterHeader` (the trimmed text after ']')
    UnclosedSection,  // a '[' line without ']'
    Entry,            // `key` (when the line has '=') and `value`, trimmed
  };
  Kind kind = Kind::Blank;
  std::string_view text;  // the trimmed line
  std::string_view name;
  std::string_view afterHeader;
  std::optional<std::string_view> key;
  std::string_view value;
};

IniLine ReadIniLine(std::string_view rawLine);

// Calls `visit` with each line of `text` and its number (from 1) until it returns false.
void ForEachIniLine(std::string_view text, const std::function<bool(int lineNumber, const IniLine&)>& visit);

// Blanks (space, tab, CR, VT, FF) removed at both ends.
std::string_view IniTrim(std::string_view text);

// Section and key names compare without regard to (ASCII) case.
bool IniNamesEqual(std::string_view a, std::string_view b);

// Characters of the section's entries as the platform's section reader
// counts them ("key=value" plus one terminator each); 0 when the file or the
// section is missing, or the section has no entries (comments do not count).
int IniSectionCharCount(const std::string& section, const std::string& file);

// `value` less one pair of matching outer quotes ("..." or '...').
std::string_view IniUnquote(std::string_view value);

// The key's value with one pair of matching outer quotes ("..." or '...')
// removed; `defaultValue` when the file, the section or the key is missing.
// An empty value gives the empty text, not the default.
std::string IniReadString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          const std::string& file);

// The key's value as an integer: one optional '+' or '-' and decimal digits,
// read up to the first other character ("102abc" gives 102, "+45" gives 45,
// "abc", "-" and "+-5" give 0).
// `defaultValue` when the file, the section or the key is missing or the value
// is empty. A value beyond the 64-bit range gives INT64_MAX or INT64_MIN, so a
// caller's range check refuses it; range checking is the caller's job.
std::int64_t IniReadInt(const std::string& section, const std::string& key, std::int64_t defaultValue,
                        const std::string& file);

// A value as IniReadInt reads it: the number, and whether the whole text was that number (false
// for "3 ; comment", "2,5" or "abc", which give 3, 2 and 0). An empty text gives 0, whole.
struct IniInteger {
  std::int64_t value = 0;
  bool whole = true;
};
IniInteger IniParseInteger(std::string_view text);

// The whole text as a decimal number in the C locale whatever the process's ("1.5", "+2",
// "1e1"); nothing for anything else ("2,5", "3 ; comment", "").
std::optional<double> IniParseDecimal(std::string_view text);

// An entry as the reads above find it: its value (outer quotes kept) and the number of its line.
struct IniEntry {
  std::string section;  // as the header writes it
  std::string key;
  std::string value;
  int line = 0;
};

// The entries the reads above can find, in file order: of each section name the first section
// only, of each key in it the first entry only. Nothing when the file is missing.
std::vector<IniEntry> IniReadableEntries(const std::string& file);

// The entry IniReadString would read, or nothing when the file, the section or the key is missing.
std::optional<IniEntry> IniFindEntry(const std::string& section, const std::string& key, const std::string& file);

}  // namespace kv
