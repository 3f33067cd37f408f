// Finds the calibration panel on an X screen and prints where its controls are, for the
// end-to-end test that works the window with xdotool.
//   panel_locator NAME...    one line per name: "NAME X Y" (the control's centre, screen pixels)
//   panel_locator --done     the done marks that show their red check: "done NAME" lines
//   panel_locator --origin   the panel's top-left corner: "X Y"
//   panel_locator --screen FILE   saves the whole screen (for a failure's report)
// With KV_PANEL_ORIGIN="X Y" the panel is taken to lie there (its second page has no anchor).
// Otherwise the panel is found by its first white help box (lblVTCalibration), the only white area of
// exactly its width; every other control lies where the panel model puts it relative to it.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <optional>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen->logicalDotsPerInchX();
  const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  if (argc == 3 && std::string(argv[1]) == "--screen") return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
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
