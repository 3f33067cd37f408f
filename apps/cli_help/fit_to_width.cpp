// Fits a help text to a terminal's width.
#include "fit_to_width.h"

#include <vector>

namespace kv::cli {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// The byte offset of the `column`-th character of `line`, or its size when it is shorter.
std::size_t OffsetOfColumn(std::string_view line, std::size_t column) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (IsContinuationByte(line[i])) continue;
    if (seen == column) return i;
    ++seen;
  }
  return line.size();
}

std::size_t LeadingSpaces(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? line.size() : first;
}

// Where a continuation of `line` starts: under its description column, if it has one that
// leaves room for text; four columns deeper than the line when its column lies too far right;
// at the line's own indent when it is a paragraph.
std::size_t HangingIndent(std::string_view line, std::size_t width) {
  const std::size_t indent = LeadingSpaces(line);
  const std::size_t gap = line.find("  ", indent);
  if (gap == std::string_view::npos) return indent;
  const std::size_t text = line.find_first_not_of(' ', gap);
  if (text == std::string_view::npos) return indent;
  const std::size_t column = DisplayWidth(line.substr(0, text));
  if (column <= width / 2) return column;
  return indent + 4 <= width / 2 ? indent + 4 : indent;
}

void FitLine(std::string_view line, std::size_t width, std::string& out) {
  const std::size_t hanging = HangingIndent(line, width);
  std::string_view rest = line;
  std::size_t indent = 0;  // the continuation's indent, added in front of `rest`
  for (;;) {
    if (indent + DisplayWidth(rest) <= width) break;
    // The last space that leaves the line within the width, past the line's own indent.
    const std::size_t room = width - indent;
    const std::size_t limit = OffsetOfColumn(rest, room);
    const std::size_t start = indent == 0 ? LeadingSpaces(rest) : 0;
    std::size_t cut = rest.rfind(' ', limit);
    if (cut == std::string_view::npos || cut <= start) {
      cut = rest.find(' ', limit);  // a word longer than the room: keep it whole
      if (cut == std::string_view::npos) break;
    }
    std::size_t end = cut;
    while (end > start && rest[end - 1] == ' ') --end;
    out.append(indent, ' ').append(rest.substr(0, end)).push_back('\n');
    const std::size_t next = rest.find_first_not_of(' ', cut);
    if (next == std::string_view::npos) return;
    rest = rest.substr(next);
    indent = hanging;
  }
  out.append(indent, ' ').append(rest).push_back('\n');
}

}  // namespace

std::size_t DisplayWidth(std::string_view line) {
  std::size_t columns = 0;
  for (const char c : line) {
    if (!IsContinuationByte(c)) ++columns;
  }
  return columns;
}

std::string FitToWidth(std::string_view text, std::size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    const bool last = end == std::string_view::npos;
    FitLine(text.substr(begin, (last ? text.size() : end) - begin), width, out);
    if (last) {
      out.pop_back();  // a text without a final newline keeps it that way
      break;
    }
    begin = end + 1;
  }
  return out;
}

}  // namespace kv::cli
