// The Log dock: one line per operation with the gauge (time, operation, result, the full
// message), kept for the session, each with the id of the record it belongs to and, for a
// calibration, which of its actual values were measured and which typed.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QTreeWidget;

namespace kv {

struct LogLine {
  QString time;       // local time, HH:mm:ss
  QString operation;  // "start-up", "CC offset", ...
  QString result;     // "done", "refused", "failed", "verify failed"
  QString message;    // every message the operation showed, in full; may be empty
  QString recordId;   // the record the operation belongs to; empty without records
  QString values;     // a calibration's actual values: "current -2000 mA measured (sim …)"; may be empty
};

class LogDock : public QWidget {
 public:
  explicit LogDock(QWidget* parent);

  void Add(LogLine line);
  const std::vector<LogLine>& lines() const { return lines_; }
  // Tab-separated, one line per operation, with a header line.
  bool Save(const QString& path) const;
  // Asks where, then saves; a file that cannot be written is said in a box.
  void AskSave();

 private:

  std::vector<LogLine> lines_;
  std::vector<QString> days_;  // each line's local day (yyyy-MM-dd): a shift runs past midnight
  QTreeWidget* table_ = nullptr;
};

}  // namespace kv
