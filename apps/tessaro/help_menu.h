// The Help menu: the controls installed beside tessaro, and About.
#pragma once

#include <QString>

class QMenuBar;
class QWidget;

namespace kv {

// The menu on `bar`; its boxes open over `window` and list the controls in `pluginDir`.
void AddHelpMenu(QMenuBar* bar, QWidget* window, const QString& pluginDir);

}  // namespace kv
