// Help texts at the terminal's width: the line fitting itself, and nbcal's and calrec's help as
// printed, which are made from their option declarations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fit_to_width.h"
#include "options.h"

namespace kv::cli {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FitToWidth, BreaksLongLinesUnderTheirDescriptionColumn) {
  // text, width, fitted
  const struct {
    const char* text;
    std::size_t width;
    const char* fitted;
  } cases[] = {
      // Short lines, blank lines and the final newline (or its absence) stay as they are.
      {"a b\n\n  c\n", 10, "a b\n\n  c\n"},
      {"a b", 10, "a b"},
      {"0123456789", 10, "0123456789"},
      // An option line: continuations under the description column.
      {"  --dir DIR  the folder to read from\n", 28, "  --dir DIR  the folder to\n             read from\n"},
      // No description column: a paragraph, at its own indent.
      {"1 the module could not be opened\n", 16, "1 the module\ncould not be\nopened\n"},
      {"  the module could not\n", 16, "  the module\n  could not\n"},
      {"  name  one two three four\n", 16, "  name  one two\n        three\n        four\n"},
      // A description column past half the width: four deeper than the line.
      {"  a-long-option-name  its text\n", 22, "  a-long-option-name\n      its text\n"},
      // A word longer than the room stays whole.
      {"x ~/.local/share/kv61730cal y\n", 12, "x\n~/.local/share/kv61730cal\ny\n"},
      // Characters, not bytes, are counted: the ± takes one column.
      {"ab V±T cd\n", 9, "ab V±T cd\n"},
      {"ab V±T cd\n", 8, "ab V±T\ncd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string fitted = FitToWidth(c.text, c.width);
    EXPECT_EQ(fitted, c.fitted);
    for (const auto& line : Lines(fitted)) {
      const bool oneWord = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
      if (!oneWord) {
        EXPECT_LE(DisplayWidth(line), c.width) << line;
      }
    }
  }
}

TEST(HelpTexts, NbcalHelpFitsEightyColumnsAndPrintsItsCharacters) {
  const std::string help = kv::nbcal::HelpText();
  for (const auto& line : Lines(help)) EXPECT_LE(DisplayWidth(line), kHelpWidth) << line;
  EXPECT_EQ(help.find("\\xC2"), std::string::npos) << "an escape printed as it is written";
  EXPECT_NE(help.find("VALUE±TOL"), std::string::npos);
  // Each option with what it takes, then its description.
  for (const char* option : {"  --appdir DIR ", "  --steps FILE ", "  -V, --version ", "  -h, --help "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kv::cli
