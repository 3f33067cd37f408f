// CSV cells: calrec's export and tessaro's chart write names people typed or scanned this way.
#include "formats/csv_cell.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(CsvCell, ACellStaysOneCellAndIsNeverAFormula) {
  const struct {
    std::string text;
    std::string cell;
  } cases[] = {
      {"", ""},
      {"PACK-7", "PACK-7"},
      {"PK,2", "\"PK,2\""},
      {"a \"b\"", "\"a \"\"b\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+2", "'+1+2"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"A-1=2", "A-1=2"},  // only the first character makes a formula
      // Old records' bytes that are not UTF-8, and NUL, as U+FFFD; well-formed text kept.
      {std::string("PK\0" "1", 4), "PK\xEF\xBF\xBD" "1"},
      {"PK\xFF\xC3", "PK\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong '/'
      {"M\xC3\xBCller", "M\xC3\xBCller"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvCell(c.text), c.cell) << c.text;
}

}  // namespace
}  // namespace kv
