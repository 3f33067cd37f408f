// A text as one CSV cell that a spreadsheet shows as the text it is.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Quoted (its quotes doubled) when it holds a comma, a quote or a line break. Text a spreadsheet
// would take for a formula (starting with =, +, -, @, or a tab or carriage return before one)
// gets a leading apostrophe: names people typed or scanned are data, never formulas. Bytes that
// are not UTF-8, and NUL, become U+FFFD.
std::string CsvCell(std::string_view cell);

}  // namespace kv
