// Entry lists as escaped lines.
#include "records/station/text_lists.h"

namespace kv::records {

namespace {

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

// Each line's fields, unescaped.
std::vector<std::vector<std::string>> Lines(std::string_view text) {
  std::vector<std::vector<std::string>> lines;
  if (text.empty()) return lines;
  lines.emplace_back(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      lines.emplace_back(1);
    } else if (c == '\t') {
      lines.back().emplace_back();
    } else if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      lines.back().back() += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else {
      lines.back().back() += c;
    }
  }
  return lines;
}

std::string Field(std::vector<std::string>& fields, std::size_t i) {
  return i < fields.size() ? std::move(fields[i]) : std::string();
}

}  // namespace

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

std::vector<NamedText> DecodeNamedTexts(std::string_view text) {
  std::vector<NamedText> items;
  for (auto& fields : Lines(text)) items.push_back({Field(fields, 0), Field(fields, 1)});
  return items;
}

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
  for (auto& fields : Lines(text)) items.push_back({Field(fields, 0), Field(fields, 1), Field(fields, 2)});
  return items;
}

}  // namespace kv::records
