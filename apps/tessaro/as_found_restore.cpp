// The window's restore of an as-found row.
#include "as_found_restore.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <sstream>
#include <thread>

#include "host_dialogs.h"
#include "records/backend/open_record_store.h"
#include "records/readout/restore_rules.h"
#include "station_run/as_found_restore.h"

namespace kv {

namespace {

constexpr const char* kTitle = "Restore as-found";
// A read of the record that takes longer than this is waited for behind a box; up to then the
// GUI thread waits, within what an operator notices.
constexpr auto kQuietReadWait = std::chrono::milliseconds(80);
constexpr int kReadPollMs = 20;

// The record as stored now, in the records it is restored into (opened to write the restore's
// own record), or why not.
struct StoredRecord {
  std::shared_ptr<records::RecordStore> store;
  std::optional<records::Record> record;
  std::string error;
};

// Reads record `id` on a thread of its own, once `what.stored` is done. The thread owns all it
// uses: a read given up on (Cancel) ends on its own and its result goes nowhere.
StoredRecord ReadStoredRecord(QWidget* parent, const AsFoundRestore& what, const std::string& id) {
  std::promise<StoredRecord> promise;
  std::future<StoredRecord> read = promise.get_future();
  std::thread([promise = std::move(promise), location = what.location, stored = what.stored, id]() mutable {
    StoredRecord result;
    try {
      if (stored.valid()) stored.wait();
      result.store = records::OpenRecordStore(location, records::OpenMode::Write);
      result.record = result.store->Load(id);
    } catch (const std::exception& e) {
      result.store.reset();
      result.error = e.what();
    }
    promise.set_value(std::move(result));
  }).detach();
  if (read.wait_for(kQuietReadWait) != std::future_status::ready) {
    QProgressDialog box(QStringLiteral("Reading record %1\u2026").arg(QString::fromStdString(id)),
                        QStringLiteral("Cancel"), 0, 0, parent);
    box.setObjectName(QStringLiteral("restoreReading"));
    box.setWindowTitle(QString::fromUtf8(kTitle));
    box.setWindowModality(Qt::WindowModal);  // the window is drawn, but nothing else starts meanwhile
    box.setMinimumDuration(0);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (read.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
    });
    QObject::connect(&box, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    poll.start(kReadPollMs);
    box.show();
    loop.exec();
    if (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return {nullptr, std::nullopt, "not read: cancelled while reading record " + id + "; nothing written"};
    }
  }
  return read.get();
}

// The restore's lines, the empty ones left out.
QString Lines(const std::string& text) {
  QStringList lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines << QString::fromStdString(line);
  }
  return lines.join(QLatin1Char('\n'));
}

// Refused before the gauge is touched, failed or done: status 0 is done.
int Run(QWidget* parent, const AsFoundRestore& what, const records::Record& shown, AsFoundRestoreResult& result,
        std::ostream& out, std::ostream& err) {
  auto tell = [&err](std::string_view why) { err << why << '\n'; };
  // The record as it is stored now: the list may have read it before its last entry ended.
  StoredRecord stored = ReadStoredRecord(parent, what, shown.id);
  if (!stored.error.empty()) {
    tell(stored.error);
    return 1;
  }
  std::shared_ptr<records::RecordStore> store = std::move(stored.store);
  const std::optional<records::Record>& record = stored.record;
  if (!record) {
    tell("record " + shown.id + " is no longer in the records");
    return 1;
  }
  if (const std::string refused = records::RefuseRecord(*record, what.dut); !refused.empty()) {
    tell(refused);
    return 1;
  }
  station_run::AsFoundRestoreRun run{*what.control, what.controlLink, what.gauge, *what.clock, store, what.meta};
  run.rowWatch = what.rowWatch;
  run.startUp = false;  // the window's control has started up on this gauge: no second start-up
  run.confirm = [parent, &what, &result](const std::string& rows, const std::string& question) {
    QString text = QString::fromStdString(question);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kTitle), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QString::fromUtf8(kHostBoxName));  // the host's own question, no message of an operation
    box.setInformativeText(QString::fromStdString(rows));
    box.setDefaultButton(QMessageBox::No);
    if (what.beforeQuestion) what.beforeQuestion();
    result.confirmed = box.exec() == QMessageBox::Yes;
    if (result.confirmed && what.beforeWrite) what.beforeWrite();
    return result.confirmed;
  };
  return station_run::RestoreAsFound(run, *record, out, tell);
}

}  // namespace

AsFoundRestoreResult RestoreAsFound(QWidget* parent, const AsFoundRestore& what, const records::Record& record) {
  AsFoundRestoreResult result;
  std::ostringstream out;
  std::ostringstream err;
  int status = 1;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  try {
    status = Run(parent, what, record, result, out, err);
  } catch (const std::exception& e) {
    err << e.what() << '\n';
  }
  QApplication::restoreOverrideCursor();
  result.written = status == 0;
  result.text = status == 0 ? Lines(out.str()) : Lines(err.str());
  std::vector<HeldBox> boxes = what.takeHeld ? what.takeHeld() : std::vector<HeldBox>{};
  boxes.push_back(HeldBox{result.text.toStdString(), {}, kTitle, status == 0 ? MessageIcon::None : MessageIcon::Warning});
  const HeldBox one = OneBoxOf(boxes, kTitle);
  QMessageBox box(one.icon == MessageIcon::Critical  ? QMessageBox::Critical
                  : one.icon == MessageIcon::Warning ? QMessageBox::Warning
                                                     : QMessageBox::Information,
                  QString::fromUtf8(kTitle), QString::fromStdString(one.text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  if (!one.note.empty()) box.setInformativeText(QString::fromStdString(one.note));
  box.setObjectName(QString::fromUtf8(kHostBoxName));
  box.exec();
  return result;
}

}  // namespace kv
