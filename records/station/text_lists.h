// The compact text form of an entry's lists: one item per line, fields split by tabs, and
// backslash, newline and tab inside a field written as \\, \n and \t.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/model/record.h"

namespace kv::records {

std::string EncodeNamedTexts(const std::vector<NamedText>& items);
std::vector<NamedText> DecodeNamedTexts(std::string_view text);
std::string EncodeMessages(const std::vector<Message>& items);
std::vector<Message> DecodeMessages(std::string_view text);

// Walks a list line by line, unescaping each line's fields into `fields` (at most
// fields.size(); missing ones empty, extra ones dropped) and calling `line` after each. The
// strings are reused from line to line: once grown, reading a list allocates nothing.
template <typename Line>
void ForEachListLine(std::string_view text, std::span<std::string> fields, Line line) {
  if (text.empty()) return;
  std::size_t field = 0;
  for (std::string& f : fields) f.clear();
  for (std::size_t i = 0; i < text.size();) {
    // The run up to the next tab, newline or backslash goes in one piece.
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\t' && text[end] != '\\') ++end;
    if (field < fields.size()) fields[field].append(text.data() + i, end - i);
    if (end == text.size()) break;
    const char c = text[end];
    i = end + 1;
    if (c == '\n') {
      line();
      field = 0;
      for (std::string& f : fields) f.clear();
    } else if (c == '\t') {
      ++field;
    } else if (i < text.size()) {
      const char e = text[i++];
      if (field < fields.size()) fields[field] += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else if (field < fields.size()) {
      fields[field] += c;  // a backslash at the very end stands for itself
    }
  }
  line();
}

}  // namespace kv::records
