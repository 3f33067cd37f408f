// C-style escaping of texts printed on one line.
#include "formats/escaped_text.h"

#include "formats/number_formats.h"

namespace kv {

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Switches on the char but range-checks the unsigned byte. Bytes 0x80 and up, such as UTF-8
    // sequences, pass through unchanged, while 0x07 becomes \x07.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x" + HexByte(byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string QuoteText(std::string_view text) { return "\"" + EscapeText(text) + "\""; }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes the first occurrence of the key that is preceded by a space, and reads up to the first
// unescaped quote, or to the end of the line if no quote closes it. \n, \r and \xHH are undone.
// Any other escaped character, and an x not followed by two hex digits, is taken as it stands. A
// final lone backslash is kept.
std::string QuotedField(std::string_view line, std::string_view key) {
  const std::string start = " " + std::string(key) + "=\"";
  const auto at = line.find(start);
  if (at == std::string_view::npos) return {};
  std::string text;
  for (std::size_t i = at + start.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      text += line[i];
      continue;
    }
    const char e = line[++i];
    if (e == 'n') {
      text += '\n';
    } else if (e == 'r') {
      text += '\r';
    } else if (e == 'x' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 && HexDigit(line[i + 2]) >= 0) {
      text += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
      i += 2;
    } else {
      text += e;  // \\ and \"
    }
  }
  return text;
}

}  // namespace kv
