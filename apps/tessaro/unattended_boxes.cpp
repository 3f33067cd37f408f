// Message boxes with nobody there to answer them.
#include "unattended_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <iostream>

namespace kv {

void CloseUnattendedBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return;
  // A line for each message: a box that gathers several holds each on lines of its own.
  for (const QString& line : box->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    std::cerr << "tessaro: " << box->windowTitle().toStdString() << ": " << line.toStdString() << '\n';
  }
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
    ok->click();
  } else {
    box->reject();
  }
}

}  // namespace kv
