// The host's own dialogs (about, listings, where to save), opened without a loop of their own:
// an operation under way keeps running its waits beneath them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace kv {

// The object name of the host's own boxes: they are no message of an operation.
inline constexpr const char* kHostBoxName = "hostBox";

// A box with OK, shown at once and left to the operator.
void OpenHostBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// The folder the save dialogs open in: the one the last file was saved to. `chosen` hears of
// each new one (the window remembers it for the next run).
void SetExportFolder(const QString& folder, std::function<void(const QString&)> chosen = {});
const QString& ExportFolder();

// Asks where to save, in the export folder; `save` runs with the path chosen, once the
// operator has chosen it.
void AskSavePath(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                 std::function<void(const QString&)> save);

}  // namespace kv
