// The host's own dialogs, opened without a loop of their own.
#include "host_dialogs.h"

#include <QFileDialog>

namespace kv {

void OpenHostBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setObjectName(QString::fromLatin1(kHostBoxName));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void AskSavePath(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                 std::function<void(const QString&)> save) {
  auto* dialog = new QFileDialog(parent, title, fileName, filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::fileSelected, parent,
                   [save = std::move(save)](const QString& path) {
                     if (!path.isEmpty()) save(path);
                   });
  dialog->open();
}

}  // namespace kv
