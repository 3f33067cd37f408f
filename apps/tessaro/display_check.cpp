// Whether the window has a display to open.
#include "display_check.h"

#include <string_view>

#if defined(KV_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace kv {

// A -platform argument takes the place of QT_QPA_PLATFORM; the first listed platform whose display
// is present gives true, and a list where none has one gives false.
bool DisplayAvailable(const std::function<std::optional<std::string>(const char*)>& environment,
                      const std::optional<std::string>& platformArgument) {
  // An empty variable counts as unset.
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
    // Options after the colon are dropped: "xcb:foo;wayland-egl" is tried as "xcb", then as
    // "wayland-egl".
    one = one.substr(0, one.find(':'));
    // Empty entries, as in ";;", do not count as naming a platform.
    if (!one.empty()) {
      any = true;
      if (one == "xcb") {
        if (set("DISPLAY")) return true;
      } else if (one.starts_with("wayland")) {
        if (set("WAYLAND_DISPLAY")) return true;
      } else {
        // Any other platform name is taken to need no display variable.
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

std::optional<std::string> XDisplayProblem(const std::function<std::optional<std::string>(const char*)>& environment,
                                           const std::optional<std::string>& platformArgument) {
  const std::string platform = platformArgument ? *platformArgument : environment("QT_QPA_PLATFORM").value_or("");
  const std::string display = environment("DISPLAY").value_or("");
  const std::string first = platform.substr(0, platform.find_first_of(":;"));
  // Any ';' makes a list Qt can fall back along, so even "xcb;" is not X11 alone.
  const bool xcbAlone = first == "xcb" && platform.find(';') == std::string::npos;
  const bool xcbByDefault = platform.empty() && !display.empty() && environment("WAYLAND_DISPLAY").value_or("").empty();
  // With DISPLAY empty there is nothing to connect to here; DisplayAvailable reports that case.
  if ((!xcbAlone && !xcbByDefault) || display.empty()) return std::nullopt;
#if defined(KV_HAVE_XCB)
  // The same connection Qt's X11 platform opens first, then let go again.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // The error is read before the connection is freed, since xcb_disconnect ends the connection
  // object.
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (error == 0) return std::nullopt;
  const char* why = error == XCB_CONN_CLOSED_PARSE_ERR ? "not a display name"
                    : error == XCB_CONN_ERROR        ? "no X server answers there, or it refused the connection"
                                                     : "the X server refused the connection";
  return "cannot open display " + display + ": " + why + " (set DISPLAY to a running X server or use nbcal)";
#else
  // Built without XCB, no connection is tried and no problem is reported.
  return std::nullopt;
#endif
}

}  // namespace kv
