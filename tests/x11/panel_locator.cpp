// Finds the calibration panel on an X screen and prints where its controls are, for the
// end-to-end test that works the window with xdotool.
//   panel_locator NAME...    one line per name: "NAME X Y" (the control's centre, screen pixels)
//   panel_locator --done     the done marks that show their red check: "done NAME" lines
//   panel_locator --origin   the panel's top-left corner: "X Y"
//   panel_locator --screen FILE   saves the whole screen (for a failure's report)
//   panel_locator --text TEXT     where TEXT shows on the screen in the window's font: "X Y" of
//                                 its centre, a line each place from the top; none: status 1
// With KV_PANEL_ORIGIN="X Y" the panel is taken to lie there (its second page has no anchor).
// Otherwise the panel is found by its first white help box (lblVTCalibration), the only white area of
// exactly its width; every other control lies where the panel model puts it relative to it.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/panel.h"
#include "view/panel_metrics.h"

namespace {

const kv::Panel& Model() {
  static const kv::Panel panel;
  return panel;
}

// The control's rectangle within the panel: its place summed up through its containers.
kv::PixelRect InPanel(const std::string& name, double dpi) {
  const kv::Control& control = Model().Get(name);
  kv::PixelRect rect = kv::ControlPixelRect(control, dpi);
  for (const kv::Control* c = &control; !c->parent.empty() && c->parent != kv::ctl::kPanel;) {
    c = &Model().Get(c->parent);
    const kv::PixelRect outer = kv::ControlPixelRect(*c, dpi);
    rect.x += outer.x;
    rect.y += outer.y;
  }
  return rect;
}

bool White(const QImage& image, int x, int y) {
  return x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.pixel(x, y) == qRgb(255, 255, 255);
}

// The top-left corner of a white box exactly w pixels wide whose top h/2 rows show (a sibling
// drawn later may cover its foot): its top edge white, the pixels just outside it not.
std::optional<QPoint> FindWhiteBox(const QImage& image, int w, int h) {
  const int shown = h / 2;
  for (int y = 1; y + shown <= image.height(); ++y) {
    for (int x = 1; x + w <= image.width(); ++x) {
      if (!White(image, x, y) || White(image, x - 1, y) || White(image, x, y - 1)) continue;
      if (!White(image, x + w - 1, y) || White(image, x + w, y)) continue;
      bool edges = true;
      for (int i = 0; i < w && edges; ++i) edges = White(image, x + i, y) && !White(image, x + i, y - 1);
      for (int i = 0; i < shown && edges; ++i) {
        edges = !White(image, x - 1, y + i) && !White(image, x + w, y + i);
      }
      if (edges) return QPoint(x, y);
    }
  }
  return std::nullopt;
}

bool HasRed(const QImage& image, const kv::PixelRect& r, QPoint origin) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const QRgb p = image.pixel(origin.x() + x, origin.y() + y);
      if (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80) return true;
    }
  }
  return false;
}

// TEXT as the window draws it in the application's font, black on white, starting `shift` of a
// pixel to the right: its surely inked pixels and its surely bare ones within the ink's bounding
// box. The pixels in between (the glyphs' anti-aliased edges) are left out.
struct Glyphs {
  std::vector<QPoint> ink;
  std::vector<QPoint> paper;
  QSize size;
};

Glyphs Render(const QString& text, double shift) {
  const QFont font = QGuiApplication::font();
  const QFontMetrics metrics(font);
  QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(4 + shift, 4 + metrics.ascent()), text);
  }
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
    }
  }
  Glyphs glyphs;
  glyphs.size = box.size();
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const int gray = qGray(image.pixel(x, y));
      if (gray < 96) glyphs.ink.emplace_back(x - box.left(), y - box.top());
      if (gray > 224) glyphs.paper.emplace_back(x - box.left(), y - box.top());
    }
  }
  return glyphs;
}

// Dark text on a light window, whatever the exact colours of its label or button: a pixel is
// on the dark or the light side of a grey (the selection's blue is dark, as its white text).
bool Inked(QRgb p) { return qGray(p) < 150; }
bool Bare(QRgb p) { return qGray(p) >= 150; }

// Every place where the glyphs show, from the top, at most one pixel in 400 differing.
std::vector<QRect> FindGlyphs(const QImage& screen, const Glyphs& glyphs) {
  std::vector<QRect> found;
  if (glyphs.ink.empty()) return found;
  const std::size_t allowed = (glyphs.ink.size() + glyphs.paper.size()) / 400;
  for (int y = 0; y + glyphs.size.height() <= screen.height(); ++y) {
    for (int x = 0; x + glyphs.size.width() <= screen.width(); ++x) {
      std::size_t differing = 0;
      for (std::size_t i = 0; i < glyphs.ink.size() && differing <= allowed; ++i) {
        if (!Inked(screen.pixel(x + glyphs.ink[i].x(), y + glyphs.ink[i].y()))) ++differing;
      }
      for (std::size_t i = 0; i < glyphs.paper.size() && differing <= allowed; ++i) {
        if (!Bare(screen.pixel(x + glyphs.paper[i].x(), y + glyphs.paper[i].y()))) ++differing;
      }
      if (differing <= allowed) found.emplace_back(QPoint(x, y), glyphs.size);
    }
  }
  return found;
}

// A centred label or button text may start between two pixels, which changes every glyph's
// anti-aliasing: the text is looked for as drawn at each quarter of a pixel. A place found
// twice (at neighbouring pixels or shifts) counts once.
std::vector<QRect> FindText(const QImage& screen, const QString& text) {
  std::vector<QRect> places;
  for (const double shift : {0.0, 0.25, 0.5, 0.75}) {
    for (const QRect& found : FindGlyphs(screen, Render(text, shift))) {
      const bool known = std::any_of(places.begin(), places.end(), [&](const QRect& p) { return p.intersects(found); });
      if (!known) places.push_back(found);
    }
  }
  std::sort(places.begin(), places.end(),
            [](const QRect& a, const QRect& b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
  return places;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen->logicalDotsPerInchX();
  const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  if (argc == 3 && std::string(argv[1]) == "--screen") return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  if (argc == 3 && std::string(argv[1]) == "--text") {
    const std::vector<QRect> places = FindText(image, QString::fromUtf8(argv[2]));
    for (const QRect& place : places) std::printf("%d %d\n", place.center().x(), place.center().y());
    return places.empty() ? 1 : 0;
  }
  const std::string anchor(kv::ctl::kVTCaption);
  const kv::PixelRect box = InPanel(anchor, dpi);
  std::optional<QPoint> found;
  if (const QByteArray given = qgetenv("KV_PANEL_ORIGIN"); !given.isEmpty()) {
    const QList<QByteArray> xy = given.split(' ');
    if (xy.size() == 2) found = QPoint(xy[0].toInt(), xy[1].toInt()) + QPoint(box.x, box.y);
  } else {
    found = FindWhiteBox(image, box.width, box.height);
  }
  if (!found) {
    std::fprintf(stderr, "panel_locator: no panel on the screen (no white %dx%d box at %.0f dpi)\n", box.width,
                 box.height, dpi);
    return 1;
  }
  const QPoint origin = *found - QPoint(box.x, box.y);
  if (argc == 2 && std::string(argv[1]) == "--origin") {
    std::printf("%d %d\n", origin.x(), origin.y());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--done") {
    for (std::string_view mark : {kv::ctl::kDoneVT, kv::ctl::kDoneCC, kv::ctl::kDoneBoard, kv::ctl::kDonePack}) {
      const std::string name(mark);
      if (HasRed(image, InPanel(name, dpi), origin)) std::printf("done %s\n", name.c_str());
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (Model().Find(argv[i]) == nullptr) {
      std::fprintf(stderr, "panel_locator: the panel has no %s\n", argv[i]);
      return 2;
    }
    const kv::PixelRect r = InPanel(argv[i], dpi);
    std::printf("%s %d %d\n", argv[i], origin.x() + r.x + r.width / 2, origin.y() + r.y + r.height / 2);
  }
  return 0;
}
