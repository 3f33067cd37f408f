// INI reading: the line reader, and against real files section presence, text and integer reads, bad files.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Checks the INI reader from two sides: ReadIniLine and ForEachIniLine on text in memory, and
// IniReadString, IniReadInt and IniSectionCharCount on files written into a temporary folder. Most
// file tests share kSample, where each line probes one rule: trimming, section and key names
// matched whatever their case, quote stripping, the first duplicate key and the first matching
// section winning, and integers clamped at the int64 bounds. Every read takes the file path and
// rereads the file on each call, so a test may rewrite or delete a file between calls and see the
// change.
class IniFileTest : public ::testing::Test {
 protected:
  // Returns the written file's path, which the tests pass straight to the read functions as their
  // file argument.
  std::string Write(const std::string& name, const std::string& content) { return dir_.Write(name, content); }
  // gtest builds a new fixture for each test, so each test gets its own TempDir.
  test::TempDir dir_{"kv_ini_"};
};

// Comments, blanks, case, quotes, duplicates and malformed lines in one file.
constexpr const char* kSample =
    "; leading comment\n"
    "stray=outside any section\n"
    "[ Alpha ]   text after the bracket\n"
    "  key1 =  value one  \n"
    "KEY2=\"quoted\"\n"
    "single='x'\n"
    "half=\"open\n"
    "dup=first\n"
    "dup=second\n"
    "noequals\n"
    "empty=\n"
    "a=b=c\n"
    "#hash=1\n"
    "   ; indented comment=1\n"
    "inline=v ; not a comment\n"
    "num=102abc\n"
    "neg=-42\n"
    "plus=+5\n"
    "spaced= 7\n"
    "minus=-\n"
    "letters=abc\n"
    "i64max=9223372036854775807\n"
    "i64min=-9223372036854775808\n"
    "huge=99999999999999999999999\n"
    "hugeneg=-99999999999999999999999\n"
    "big=99999999999\n"
    "[Broken\n"
    "afterbroken=still alpha\n"
    "[alpha]\n"
    "only2=second alpha is never searched\n"
    "[Comments]\n"
    "; only a comment\n"
    "[NoKeys]\n"
    "[Beta]\r\n"
    "x = 1\r\n"
    "flag\r\n"
    "[Tail]\n"
    "last=no newline";

// Each row reads one key with the default "DEF". Names match after trimming and whatever their
// case (" ALPHA " and " Key1 " find key1). Values lose their outer blanks and one pair of matching
// quotes, while an unclosed quote stays. Only the first '=' splits ("a=b=c" gives "b=c"). '#' and
// an inline ';' are plain text, and a line without '=' or one that starts with ';' gives the
// default.
TEST_F(IniFileTest, TextReads) {
  const std::string file = Write("sample.ini", kSample);
  // section, key, expected (default is "DEF")
  const struct { const char* section; const char* key; const char* expected; } rows[] = {
      {"Alpha", "key1", "value one"},   {" ALPHA ", " Key1 ", "value one"}, {"Alpha", "KEY2", "quoted"},
      {"Alpha", "single", "x"},         {"Alpha", "half", "\"open"},         {"Alpha", "dup", "first"},
      {"Alpha", "noequals", "DEF"},     {"Alpha", "empty", ""},              {"Alpha", "a", "b=c"},
      {"Alpha", "#hash", "1"},          {"Alpha", "; indented comment", "DEF"},
      {"Alpha", "inline", "v ; not a comment"},
      {"Alpha", "afterbroken", "still alpha"}, {"Alpha", "only2", "DEF"},  {"Alpha", "missing", "DEF"},
      {"Alpha", "stray", "DEF"},        {"Beta", "x", "1"},                  {"Tail", "last", "no newline"},
      {"Missing", "key1", "DEF"},
  };
  // The trace names the section and key, so a failing row can be told apart from the others in the
  // loop.
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << r.section << "] " << r.key);
    EXPECT_EQ(IniReadString(r.section, r.key, "DEF", file), r.expected);
  }
}

// Digits are read up to the first non-digit, so "102abc" gives 102. A value with no digits ("-",
// "letters", "dup" holding "first") gives 0, not the default, while an empty value or an absent
// key gives -7. "big" needs more than 32 bits and comes back whole. "huge" and "hugeneg" clamp to
// the int64 limits.
TEST_F(IniFileTest, IntegerReads) {
  const std::string file = Write("sample.ini", kSample);
  // The two int64 bounds, both as exact values and as the results the overflowing rows must clamp
  // to.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // key in [Alpha], expected (default is -7)
  const struct { const char* key; std::int64_t expected; } rows[] = {
      {"num", 102},          {"neg", -42},         {"plus", 5},          {"spaced", 7},
      {"minus", 0},          {"letters", 0},       {"empty", -7},        {"missing", -7},
      {"noequals", -7},      {"i64max", kMax},     {"i64min", kMin},     {"huge", kMax},
      {"hugeneg", kMin},     {"big", 99999999999}, {"dup", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(IniReadInt("Alpha", r.key, -7, file), r.expected);
  }
}

// One optional sign in front of the digits, either way round; a second sign ends the number.
TEST_F(IniFileTest, IntegerSigns) {
  // Every key here has a value, so a bad sign gives 0 rather than the default -7; only "a" and "b"
  // hold a single sign followed by digits.
  const std::string file = Write("signs.ini", "[S]\na=+45\nb=-45\nc=++45\nd=+-45\ne=-+45\nf=+\ng=+0\nh=--45\n");
  const struct { const char* key; std::int64_t expected; } rows[] = {
      {"a", 45}, {"b", -45}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}, {"g", 0}, {"h", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(IniReadInt("S", r.key, -7, file), r.expected);
  }
}

// "beta" finds [Beta], so section names here also match whatever their case. The blanks around '='
// in "x = 1" drop out, and the CR of the CRLF lines is not counted. A section of comments only,
// one with no lines, the unclosed "[Broken", an absent section and an empty name all count 0.
TEST_F(IniFileTest, SectionCounts) {
  const std::string file = Write("sample.ini", kSample);
  // "x=1" and "flag", each with a terminator
  EXPECT_EQ(IniSectionCharCount("beta", file), 4 + 5);
  EXPECT_GT(IniSectionCharCount("Alpha", file), 0);
  EXPECT_EQ(IniSectionCharCount("Comments", file), 0);
  EXPECT_EQ(IniSectionCharCount("NoKeys", file), 0);
  EXPECT_EQ(IniSectionCharCount("Broken", file), 0);
  EXPECT_EQ(IniSectionCharCount("Missing", file), 0);
  EXPECT_EQ(IniSectionCharCount("", file), 0);
}

// Each source here is missing, not a regular file, empty, unparseable or an empty path, and each
// must give a count of 0 and the defaults, as an absent section would.
TEST_F(IniFileTest, FilesThatCannotBeReadCountAsMissing) {
  std::string binary(4096, '\0');
  // 37 is odd, so every run of 256 bytes holds each byte value exactly once, NUL, newline and '['
  // included.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 37 + 11) % 256);
  // A folder with an INI-like name: the path exists but cannot be read as a file.
  fs::create_directory(dir_.root() + "folder.ini");
  // file name, what it holds
  const struct { std::string name; std::string path; } rows[] = {
      {"missing", dir_.root() + "none.ini"},
      {"directory", dir_.root() + "folder.ini"},
      {"empty", Write("empty.ini", "")},
      {"binary", Write("binary.ini", binary)},
      {"only a bracket", Write("bracket.ini", "[")},
      {"empty path", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IniSectionCharCount("S", r.path), 0);
    EXPECT_EQ(IniReadString("S", "k", "DEF", r.path), "DEF");
    EXPECT_EQ(IniReadInt("S", "k", 9, r.path), 9);
  }
}

// NUL is kept inside a value: IniReadInt stops at it and gives 12, while the string keeps all five
// characters. A NUL at the start of a line makes the key "\0x" rather than "x", and "[T\0]" names
// a section that "T" does not match.
TEST_F(IniFileTest, NulBytesAreOrdinaryCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs in the std::string. Splitting "12\0" from "34" stops the
  // compiler from reading \034 as one octal escape.
  const std::string file = Write("nul.ini", "[S]\nk=12\0""34\n\0x=5\n[T\0]\ny=6\n"s);
  EXPECT_EQ(IniReadInt("S", "k", 0, file), 12);
  EXPECT_EQ(IniReadString("S", "k", "", file), "12\0""34"s);
  EXPECT_EQ(IniReadInt("S", "x", 0, file), 0);
  EXPECT_EQ(IniReadInt("T", "y", 0, file), 0);
}

// The filler alone is kIniMaxFileBytes long, so "late" lies past the limit and is never seen,
// while "first" near the top is read. An oversized file is cut short rather than refused.
TEST_F(IniFileTest, AHugeFileIsReadOnlyUpToTheLimit) {
  std::string content = "[S]\nfirst=1\n";
  content += std::string(kIniMaxFileBytes, ';');
  content += "\nlate=2\n";
  const std::string file = Write("huge.ini", content);
  EXPECT_EQ(IniReadInt("S", "first", 0, file), 1);
  EXPECT_EQ(IniReadInt("S", "late", 0, file), 0);
}

// No result is cached: a rewritten file gives its new value, and a deleted one gives the default.
TEST_F(IniFileTest, EveryCallReadsTheFileAfresh) {
  const std::string file = Write("live.ini", "[S]\nk=1\n");
  EXPECT_EQ(IniReadInt("S", "k", 0, file), 1);
  Write("live.ini", "[S]\nk=2\n");
  EXPECT_EQ(IniReadInt("S", "k", 0, file), 2);
  fs::remove(file);
  EXPECT_EQ(IniReadInt("S", "k", 0, file), 0);
}

// The name of a section is trimmed and ends at the first ']', so "[a]]b]" is section "a" with
// "]b]" after its header. key is nullopt only when the line has no '='. A lone "=" gives an empty
// key that is present, and the value is everything after the first '=', trimmed.
TEST(IniLine, EachLineReadAsItsKind) {
  using Kind = IniLine::Kind;
  // raw line, kind, name, text after the header, key (none: no '='), value
  const struct {
    std::string_view raw;
    Kind kind;
    std::string_view name, afterHeader;
    std::optional<std::string_view> key;
    std::string_view value;
  } rows[] = {
      {" \t\r", Kind::Blank, "", "", std::nullopt, ""},
      {"  ; k=v", Kind::Comment, "", "", std::nullopt, ""},
      {" [ Alpha ] ; after ", Kind::Section, "Alpha", "; after", std::nullopt, ""},
      {"[a]]b]", Kind::Section, "a", "]b]", std::nullopt, ""},
      {"[]", Kind::Section, "", "", std::nullopt, ""},
      {"[open", Kind::UnclosedSection, "", "", std::nullopt, ""},
      {"\t key \t=  a = b \r", Kind::Entry, "", "", "key", "a = b"},
      {"=", Kind::Entry, "", "", "", ""},
      {"noequals", Kind::Entry, "", "", std::nullopt, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.raw);
    const IniLine line = ReadIniLine(r.raw);
    EXPECT_EQ(line.kind, r.kind);
    // Every kind keeps its trimmed whole line in text; " \t\r" trims to empty, so tab and CR count
    // as blanks.
    EXPECT_EQ(line.text, IniTrim(r.raw));
    EXPECT_EQ(line.name, r.name);
    EXPECT_EQ(line.afterHeader, r.afterHeader);
    EXPECT_EQ(line.key, r.key);
    EXPECT_EQ(line.value, r.value);
  }
}

// Lines are numbered from 1. "" visits nothing, but "\n" visits one empty line. A trailing newline
// adds no extra line ("a\n\nc\n" gives three), CRLF splits like LF, and returning false from the
// visitor stops the walk after that line.
TEST(IniLine, LinesAreNumberedFromOneUntilTheVisitorStops) {
  // text, line to stop after (0: none), the trimmed lines visited
  const struct {
    std::string_view text;
    int stopAfter;
    std::vector<std::string_view> visited;
  } rows[] = {
      {"", 0, {}},
      {"\n", 0, {""}},
      {"a\r\nb", 0, {"a", "b"}},
      {"a\n\nc\n", 0, {"a", "", "c"}},
      {"a\nb\nc\n", 2, {"a", "b"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::vector<std::string_view> visited;
    ForEachIniLine(r.text, [&](int number, const IniLine& line) {
      // Checks the numbering against the count of lines already seen, so a skipped or repeated
      // number fails.
      EXPECT_EQ(number, static_cast<int>(visited.size()) + 1);
      visited.push_back(line.text);
      // A stopAfter of 0 never stops the walk, because numbers start at 1.
      return number != r.stopAfter;
    });
    EXPECT_EQ(visited, r.visited);
  }
}

}  // namespace
}  // namespace kv
