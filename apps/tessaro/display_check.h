// Whether the window has a display to open, decided before Qt tries (and aborts without one).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kv {

// `environment` gives a variable's value, nothing when it is unset; `platformArgument` is the
// value of a -platform argument, if one was given. The X11 and Wayland platforms need DISPLAY
// or WAYLAND_DISPLAY; other platforms (offscreen, vnc, eglfs, ...) bring their own.
bool DisplayAvailable(const std::function<std::optional<std::string>(const char*)>& environment,
                      const std::optional<std::string>& platformArgument);

// "no display: set DISPLAY or use nbcal"
inline constexpr const char* kNoDisplayMessage = "no display: set DISPLAY or use nbcal";

}  // namespace kv
