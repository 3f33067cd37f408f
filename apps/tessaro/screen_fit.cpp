// A top-level window kept inside its screen's available area.
#include "screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kv {

namespace {

// Before the window manager has framed the window: room for a title bar and borders.
constexpr int kFrameGuessWidth = 16;
constexpr int kFrameGuessHeight = 48;

}  // namespace

void KeepOnScreen(QWidget& window) {
  // The offscreen platform's screen is a nominal one: a screenshot there shows the whole panel.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  const QScreen* where = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) return;
  const QRect room = where->availableGeometry();
  QSize frame = window.frameGeometry().size() - window.geometry().size();
  if (!window.isVisible() || (frame.width() <= 0 && frame.height() <= 0)) {
    frame = QSize(kFrameGuessWidth, kFrameGuessHeight);
  }
  const QSize fits = window.size().boundedTo(room.size() - frame);
  if (fits != window.size()) window.resize(fits);
  // The frame's top left where the whole frame lies on the screen.
  const QRect outer(window.frameGeometry().topLeft(), window.size() + frame);
  const int x = std::clamp(outer.left(), room.left(), std::max(room.left(), room.right() + 1 - outer.width()));
  const int y = std::clamp(outer.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()));
  if (x != outer.left() || y != outer.top()) window.move(x, y);
}

}  // namespace kv
