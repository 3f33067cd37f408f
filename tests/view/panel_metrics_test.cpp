// Display arithmetic: twips to pixels at the screen's DPI, system colours, substitute faces.
#include "view/panel_metrics.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Pixels are twips / 1440 * dpi, rounded to nearest with the sign kept: at 96 dpi 15 twips make
// one pixel, so 7 gives 0.47 → 0, 8 gives 0.53 → 1, and -8 gives -1.
TEST(TwipsToPixels, FifteenTwipsAPixelAtNinetySixDpiAndScaledElsewhere) {
  // twips, dpi, pixels
  const struct {
    int twips;
    double dpi;
    int pixels;
  } rows[] = {
      {0, 96, 0},         {15, 96, 1},        {12930, 96, 862},   {9645, 96, 643},
      {7, 96, 0},         {8, 96, 1},         {340, 96, 23},      {22, 96, 1},  // 22.67 and 1.47 round to nearest
      {9950, 96, 663},    {9200, 96, 613},    {450, 96, 30},                    // the pages and the tab strip
      {450, 120, 38},     {450, 144, 45},     {12930, 192, 1724}, {1, 1440, 1},
      {-15, 96, -1},      {-8, 96, -1},       {-7, 96, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.twips << " twips at " << r.dpi << " dpi");
    EXPECT_EQ(TwipsToPixels(r.twips, r.dpi), r.pixels);
  }
}

// Edges are not derived from one another: 340 twips is 22.67 → 23 at 96 dpi but 45.33 → 45 at 192
// dpi, not 46. Rounding the x, y, width and height each on its own shows this.
TEST(ControlPixelRect, ConvertsEachEdgeOnItsOwn) {
  Control c;
  c.left = 2385;
  c.top = 525;
  c.width = 585;
  c.height = 340;
  EXPECT_EQ(ControlPixelRect(c, 96), (PixelRect{159, 35, 39, 23}));
  EXPECT_EQ(ControlPixelRect(c, 192), (PixelRect{318, 70, 78, 45}));
}

// RGB colours pass straight into 0xRRGGBB; each system colour kind maps to one fixed value,
// whatever the machine's theme.
TEST(DisplayRgb, KeepsRgbAndGivesSystemColoursTheirDesktopDefaults) {
  // colour, 0xRRGGBB
  const struct {
    Colour colour;
    std::uint32_t rgb;
  } rows[] = {
      {Colour::Rgb(221, 0, 17), 0xDD0011},
      {Colour::Rgb(224, 224, 224), 0xE0E0E0},
      {Colour::System(Colour::Kind::WindowText), 0x000000},
      {Colour::System(Colour::Kind::ButtonFace), 0xF0F0F0},
      {Colour::System(Colour::Kind::Window), 0xFFFFFF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.rgb);
    EXPECT_EQ(DisplayRgb(r.colour), r.rgb);
  }
}

// Only the named bitmap face is replaced; any other face name comes back unchanged.
TEST(DisplayFace, SubstitutesOnlyTheFormsBitmapFace) {
  EXPECT_EQ(DisplayFace("MS Sans Serif"), "Liberation Sans");
  EXPECT_EQ(DisplayFace("Arial"), "Arial");
}

}  // namespace
}  // namespace kv
