// The window's restore of an as-found row.
#include "as_found_restore.h"

#include <QApplication>
#include <QMessageBox>
#include <sstream>

#include "host_dialogs.h"
#include "restore.h"

namespace kv {

namespace {

constexpr const char* kTitle = "Restore as-found";

// calrec's lines without calrec's name: the window speaks for itself.
QString WithoutToolName(const std::string& text) {
  QStringList lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kTool = "calrec: ";
    if (line.starts_with(kTool)) line.erase(0, kTool.size());
    if (!line.empty()) lines << QString::fromStdString(line);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

AsFoundRestoreResult RestoreAsFound(QWidget* parent, const AsFoundRestore& what, const records::Record& record) {
  calrec::RestoreRequest request;
  request.recordsPath = what.location;
  request.id = record.id;
  request.dut = what.dut;
  request.gauge = what.gauge;
  request.appDir = what.appDir;
  request.meta = what.meta;
  request.opened = what.adapter;
  request.opened->notes.clear();  // told when the window opened its adapter
  AsFoundRestoreResult result;
  request.confirm = [parent, &what, &result](const std::string& rows, const std::string& question) {
    QString text = QString::fromStdString(question);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kTitle), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QString::fromUtf8(kHostBoxName));  // the host's own question, no message of an operation
    box.setInformativeText(QString::fromStdString(rows));
    box.setDefaultButton(QMessageBox::No);
    result.confirmed = box.exec() == QMessageBox::Yes;
    if (result.confirmed && what.beforeWrite) what.beforeWrite();
    return result.confirmed;
  };
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  int status = 1;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  try {
    status = calrec::Restore(request, in, out, err);
  } catch (const std::exception& e) {
    err << e.what() << '\n';
  }
  QApplication::restoreOverrideCursor();
  result.written = status == 0;
  result.text = status == 0 ? WithoutToolName(out.str()) : WithoutToolName(err.str());
  QMessageBox box(status == 0 ? QMessageBox::Information : QMessageBox::Warning, QString::fromUtf8(kTitle), result.text,
                  QMessageBox::Ok, parent);
  box.setObjectName(QString::fromUtf8(kHostBoxName));
  box.exec();
  return result;
}

}  // namespace kv
