// A top-level window kept inside its screen's available area.
#pragma once

class QWidget;

namespace kv {

// The window and its frame inside the available area of the screen it is on: smaller where it
// does not fit, moved where part of it lies off the screen.
void KeepOnScreen(QWidget& window);

}  // namespace kv
