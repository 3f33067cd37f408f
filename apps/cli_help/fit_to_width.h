// Fits a help text to a terminal's width: long lines broken at spaces, their continuations
// under the line's description column or at the paragraph's indent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::cli {

inline constexpr std::size_t kHelpWidth = 80;

// The columns a line takes on a terminal: one per UTF-8 character.
std::size_t DisplayWidth(std::string_view line);

// Every line of `text` at most `width` columns wide. A longer line is broken at its last space
// that fits; the continuation starts under the text after the line's first run of two or more
// spaces (a description column), four columns deeper than the line when that column is past
// half the width, else (a paragraph) at the line's own indent. A word longer than the room
// stays whole on a line of its own.
std::string FitToWidth(std::string_view text, std::size_t width = kHelpWidth);

}  // namespace kv::cli
