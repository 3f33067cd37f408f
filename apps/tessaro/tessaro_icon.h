// Tessaro's window icon, drawn in code.
#pragma once

#include <QIcon>

namespace kv {

// The desktop icon (packaging/tessaro.svg) at the sizes a window manager asks for.
QIcon TessaroIcon();

}  // namespace kv
