// The control's 16-bit Boolean: true = -1, false = 0, as its host interface and the context keep it.
#pragma once

#include <cstdint>

namespace kv {

using Bool16 = std::int16_t;
inline constexpr Bool16 kTrue = -1;
inline constexpr Bool16 kFalse = 0;

}  // namespace kv
