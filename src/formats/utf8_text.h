// Whether bytes are well-formed UTF-8: what every text a person types must be before it goes
// into a record, an export or the line's database (which refuses anything else).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8Text(std::string_view text);

// The well-formed UTF-8 sequence at the start of `text`: its length, 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text);

// The text with each byte that starts no well-formed sequence, and each NUL, as U+FFFD: what a
// page or a table written for other programs shows of old records that hold such bytes.
std::string WithReplacementCharacters(std::string_view text);

}  // namespace kv
