// Display arithmetic for drawing the panel.
#include "view/panel_metrics.h"

#include <cmath>

namespace kv {

int TwipsToPixels(int twips, double dpi) {
  // Example: 450 twips at 96 dpi is 450 * 96 / 1440 = 30 pixels; one twip rounds to 0.
  return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

PixelRect ControlPixelRect(const Control& control, double dpi) {
  return PixelRect{TwipsToPixels(control.left, dpi), TwipsToPixels(control.top, dpi),
                   TwipsToPixels(control.width, dpi), TwipsToPixels(control.height, dpi)};
}

std::uint32_t DisplayRgb(const Colour& colour) {
  switch (colour.kind) {
    case Colour::Kind::Rgb:
      // Only the low 24 bits are kept; anything above them is dropped.
      return colour.rgb & 0xFFFFFFU;
    case Colour::Kind::WindowText:
      return 0x000000;
    case Colour::Kind::ButtonFace:
      return 0xF0F0F0;
    case Colour::Kind::Window:
      return 0xFFFFFF;
  }
  // Reached only for a kind value outside the listed enumerators, which then shows as black.
  return 0x000000;
}

std::string_view DisplayFace(std::string_view face) {
  if (face == "MS Sans Serif") return "Liberation Sans";
  return face;
}

}  // namespace kv
