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

// Where the platform Qt will take is X11 alone (named so, or left to Qt with DISPLAY set and no
// WAYLAND_DISPLAY), the X server DISPLAY names must accept a connection: Qt aborts when it does
// not. The problem in one line ("cannot open display :99: ..."); nothing when the display opens,
// or when the platform is another one or a list Qt falls back along.
std::optional<std::string> XDisplayProblem(const std::function<std::optional<std::string>(const char*)>& environment,
                                           const std::optional<std::string>& platformArgument);

// "no display: set DISPLAY or use nbcal"
inline constexpr const char* kNoDisplayMessage = "no display: set DISPLAY or use nbcal";

}  // namespace kv
