// The host's own dialogs, opened without a loop of their own.
#include "host_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kv {

namespace {

// A single process-wide record of where saves open and who hears of a new folder.
struct ExportPlace {
  QString folder;
  std::function<void(const QString&)> chosen;
};

// A function-local static is created on first use and shared by every caller.
ExportPlace& Place() {
  static ExportPlace place;
  return place;
}

}  // namespace

// Replaces both parts; with the default empty `chosen`, folder changes are kept but reported to no
// one.
void SetExportFolder(const QString& folder, std::function<void(const QString&)> chosen) {
  Place().folder = folder;
  Place().chosen = std::move(chosen);
}

const QString& ExportFolder() { return Place().folder; }

// open() rather than exec() returns at once, and WA_DeleteOnClose frees the box when it closes, so
// the caller keeps no pointer.
void OpenHostBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setObjectName(QString::fromLatin1(kHostBoxName));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// With no export folder the dialog starts at the bare file name; otherwise at that name inside the
// folder.
void AskSavePath(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                 std::function<void(const QString&)> save) {
  const QString start = ExportFolder().isEmpty() ? fileName : QDir(ExportFolder()).filePath(fileName);
  auto* dialog = new QFileDialog(parent, title, start, filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::fileSelected, parent,
                   [save = std::move(save)](const QString& path) {
                     // A cancelled or empty choice changes nothing and never calls save.
                     if (path.isEmpty()) return;
                     const QString folder = QFileInfo(path).absolutePath();
                     // The listener hears only of a changed folder, and it hears before save runs.
                     if (folder != Place().folder) {
                       Place().folder = folder;
                       if (Place().chosen) Place().chosen(folder);
                     }
                     save(path);
                   });
  dialog->open();
}

}  // namespace kv
