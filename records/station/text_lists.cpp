// Entry lists as escaped lines.
#include "records/station/text_lists.h"

namespace kv::records {

namespace {

// Escapes just the three characters ForEachListLine splits on or unescapes, so a field can hold
// any text: a field `a<tab>b` is written as a, backslash, t, b, and a lone backslash as two.
void AppendField(std::string& out, std::string_view field) {
  for (const char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
}

}  // namespace

// A newline goes only between items, so there is no trailing one; an empty vector gives "", and
// one item with empty name and value gives "\t", which still decodes to one item.
std::string EncodeNamedTexts(const std::vector<NamedText>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += '\n';
    AppendField(out, item.name);
    out += '\t';
    AppendField(out, item.value);
  }
  return out;
}

// Empty text yields no items, since ForEachListLine returns before calling back; a line with no
// tab yields an empty value.
std::vector<NamedText> DecodeNamedTexts(std::string_view text) {
  std::vector<NamedText> items;
  std::string fields[2];
  ForEachListLine(text, fields, [&] { items.push_back({fields[0], fields[1]}); });
  return items;
}

// Fields are written as title, icon, text, the order DecodeMessages reads them back.
std::string EncodeMessages(const std::vector<Message>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += '\n';
    AppendField(out, item.title);
    out += '\t';
    AppendField(out, item.icon);
    out += '\t';
    AppendField(out, item.text);
  }
  return out;
}

std::vector<Message> DecodeMessages(std::string_view text) {
  std::vector<Message> items;
  std::string fields[3];
  ForEachListLine(text, fields, [&] { items.push_back({fields[0], fields[1], fields[2]}); });
  return items;
}

}  // namespace kv::records
