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
  std::cerr << "tessaro: " << box->windowTitle().toStdString() << ": " << box->text().toStdString() << '\n';
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
    ok->click();
  } else {
    box->reject();
  }
}

}  // namespace kv
