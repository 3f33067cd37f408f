// The View menu: each dock and the toolbar shown or hidden.
#pragma once

class QMenuBar;
class QToolBar;

namespace kv {

struct WindowDocks;

void AddViewMenu(QMenuBar* bar, const WindowDocks& docks, QToolBar* tools);

}  // namespace kv
