// Qt for the GUI tests: where the application lies, and message boxes answered by the test.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <vector>

namespace kv {

// The application directory of the build (KV_APP_DIR).
QString TestAppDir();

// While it lives, every modal message box that appears is recorded and closed with OK (or,
// for a question, with `answer`).
class MessageBoxCloser {
 public:
  explicit MessageBoxCloser(QMessageBox::StandardButton answer);
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString informative;  // the text beneath
  };
  MessageBoxCloser();
  const std::vector<Box>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }

 private:
  void CloseActiveBox();
  QTimer timer_;
  std::vector<Box> boxes_;
  QMessageBox::StandardButton answer_ = QMessageBox::Ok;
};

}  // namespace kv
