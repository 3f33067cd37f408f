// Qt for the GUI tests.
#include "qt_test_support.h"

#include <QAbstractButton>
#include <QApplication>

namespace kv {

namespace {
// The timer keeps firing inside a modal box's own event loop, so a box shown during a call is
// found within about 5 ms.
constexpr int kBoxPollMs = 5;
}

QString TestAppDir() { return qEnvironmentVariable("KV_APP_DIR"); }

// Delegates to the default constructor for the timer, then replaces the default answer.
MessageBoxCloser::MessageBoxCloser(QMessageBox::StandardButton answer) : MessageBoxCloser() { answer_ = answer; }

MessageBoxCloser::MessageBoxCloser() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { CloseActiveBox(); });
  timer_.start(kBoxPollMs);
}

// A box is recorded at every tick on which it is active. A box with neither OK nor answer_ stays
// open and is recorded again on each tick.
void MessageBoxCloser::CloseActiveBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return;
  boxes_.push_back(Box{box->windowTitle(), box->text(), box->icon(), box->informativeText()});
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
    ok->click();
  } else if (QAbstractButton* answer = box->button(answer_)) {
    answer->click();
  }
}

}  // namespace kv
