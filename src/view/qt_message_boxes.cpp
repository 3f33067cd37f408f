// Message boxes as modal Qt boxes with an OK button only.
#include "view/qt_message_boxes.h"

#include <QMessageBox>

namespace kv {

namespace {
// Passes the length explicitly, so the string_view need not end in a null character.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

void QtMessageBoxes::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  // An empty note adds no informative text.
  ShowWithNote(text, {}, title, icon);
}

void QtMessageBoxes::ShowWithNote(std::string_view text, std::string_view note, std::string_view title,
                                  MessageIcon icon) {
  // Only Critical and Warning get an icon; every other MessageIcon value shows none.
  const QMessageBox::Icon shown = icon == MessageIcon::Critical  ? QMessageBox::Critical
                                  : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                                 : QMessageBox::NoIcon;
  // The box is modal to the parent's top-level window. When no parent is set, or the QPointer has
  // gone null because the widget was destroyed, it is modal to the application.
  QMessageBox box(shown, FromUtf8(title), FromUtf8(text), QMessageBox::Ok, parent_ ? parent_->window() : nullptr);
  // Plain text, so a message is never read as rich text.
  box.setTextFormat(Qt::PlainText);
  if (!note.empty()) box.setInformativeText(FromUtf8(note));
  box.exec();
}

}  // namespace kv
