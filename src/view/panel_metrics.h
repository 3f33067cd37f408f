// Display arithmetic for drawing the panel: twips to pixels, colours and faces. No Qt here.
#pragma once

#include <cstdint>
#include <string_view>

#include "control/panel.h"

namespace kv {

inline constexpr int kTwipsPerInch = 1440;
// At this many dots per inch a pixel is 15 twips, as the panel was designed.
inline constexpr double kDesignDpi = 96.0;

// The nearest whole pixel, halves away from zero; `dpi` is the screen's logical DPI.
int TwipsToPixels(int twips, double dpi);

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The control's place within its container, each of the four numbers converted on its own
// (so two controls that share a twips edge share a pixel edge).
PixelRect ControlPixelRect(const Control& control, double dpi);

// 0xRRGGBB for a colour as the form keeps it; system colours as the desktop's defaults show them.
std::uint32_t DisplayRgb(const Colour& colour);

// The installed face to draw a form's face with: "MS Sans Serif" is not shipped on Linux, and
// "Liberation Sans" has the metrics the captions were laid out for. Other faces are kept.
std::string_view DisplayFace(std::string_view face);

}  // namespace kv
