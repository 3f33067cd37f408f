// C-style escaping of texts printed on one line.
#include "formats/escaped_text.h"

#include "formats/number_formats.h"

namespace kv {

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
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

}  // namespace kv
