// The control's 16-bit Boolean: true = -1, false = 0, as its host interface and the context keep it.
#pragma once

#include <cstdint>

namespace kv {

using VbBool = std::int16_t;
inline constexpr VbBool kTrue = -1;
inline constexpr VbBool kFalse = 0;

}  // namespace kv
