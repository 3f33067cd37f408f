// Whether the window has a display to open.
#include "display_check.h"

#include <string_view>

namespace kv {

bool DisplayAvailable(const std::function<std::optional<std::string>(const char*)>& environment,
                      const std::optional<std::string>& platformArgument) {
  auto set = [&](const char* name) {
    const std::optional<std::string> value = environment(name);
    return value && !value->empty();
  };
  std::string platform = platformArgument ? *platformArgument : environment("QT_QPA_PLATFORM").value_or("");
  // "xcb:...;wayland" lists platforms to try in order, each with its options after a colon.
  bool any = false;
  std::string_view rest = platform;
  while (true) {
    const std::size_t end = rest.find(';');
    std::string_view one = rest.substr(0, end);
    one = one.substr(0, one.find(':'));
    if (!one.empty()) {
      any = true;
      if (one == "xcb") {
        if (set("DISPLAY")) return true;
      } else if (one.starts_with("wayland")) {
        if (set("WAYLAND_DISPLAY")) return true;
      } else {
        return true;
      }
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  // No platform named: Qt picks Wayland or X11 from the session.
  if (!any) return set("DISPLAY") || set("WAYLAND_DISPLAY");
  return false;
}

}  // namespace kv
