// A text as one CSV cell.
#include "formats/csv_cell.h"

#include "formats/utf8_text.h"

namespace kv {

std::string CsvCell(std::string_view text) {
  const std::string valid = WithReplacementCharacters(text);
  std::string_view cell = valid;
  std::string guarded;
  // The apostrophe goes in before the quoting test, so a guarded text that also holds a comma is
  // quoted as a whole: =1,2 becomes "'=1,2" with its quotes.
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) {
    guarded = "'" + std::string(cell);
    cell = guarded;
  }
  if (cell.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(cell);
  std::string out = "\"";
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace kv
