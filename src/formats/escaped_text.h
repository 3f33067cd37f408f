// Texts on one line: C-style escapes, so a message or a name never breaks the line it is printed on.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// `\\`, `\"`, `\r`, `\n`, other control bytes (0x00-0x1F, 0x7F) as `\xHH`; every other byte as it is.
std::string EscapeText(std::string_view text);
// The escaped text in double quotes.
std::string QuoteText(std::string_view text);

// The text of ` KEY="…"` in a line of such fields, as QuoteText wrote it; "" when the line has none.
std::string QuotedField(std::string_view line, std::string_view key);

}  // namespace kv
