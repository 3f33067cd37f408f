// Tessaro's window icon, drawn in code.
#include "tessaro_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace kv {

// Drawn here: Qt reads SVG only with a plugin the bench may not have. A battery pack with a
// check mark, the calibrated gauge.
QIcon TessaroIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 128.0, size / 128.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3c, 0x46, 0x50));
    painter.drawRoundedRect(QRectF(50, 8, 28, 12), 3, 3);
    painter.drawRoundedRect(QRectF(22, 18, 84, 104), 12, 12);
    painter.setBrush(QColor(0xe9, 0xee, 0xf2));
    painter.drawRoundedRect(QRectF(30, 26, 68, 88), 6, 6);
    painter.setBrush(QColor(0x7f, 0xc9, 0x7f));
    painter.drawRoundedRect(QRectF(30, 70, 68, 44), 6, 6);
    painter.drawRect(QRectF(30, 70, 68, 8));
    QPen check(QColor(0x1f, 0x7a, 0x3a), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(check);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(40, 66), QPointF(56, 84), QPointF(90, 42)}));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace kv
