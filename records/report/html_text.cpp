// Text for an HTML page.
#include "records/report/html_text.h"

#include "formats/utf8_text.h"

namespace kv::records {

std::string HtmlText(std::string_view text) {
  // Invalid bytes become U+FFFD first, so the escaping below works on valid UTF-8. Only the four
  // listed characters are replaced; a single quote passes through unchanged.
  const std::string valid = WithReplacementCharacters(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kv::records
