// The Log dock.
#include "log_dock.h"

#include <QDate>

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "host_dialogs.h"

namespace kv {

namespace {

// A message spans lines in its box; in the table and the saved file it stays on one.
QString OneLine(QString text) {
  // "\r\n" goes first so that a Windows line ending becomes one space rather than two. Tabs go as
  // well: Save writes tab-separated columns, and a tab left in a message would shift every later
  // column of its line.
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text;
}

}  // namespace

// The six columns follow LogLine's fields in order, and Add fills each item in that same order.
LogDock::LogDock(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  table_ = new QTreeWidget(this);
  table_->setObjectName(QStringLiteral("logTable"));
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Operation"), QStringLiteral("Result"),
                           QStringLiteral("Message"), QStringLiteral("Record"), QStringLiteral("Actual values")});
  table_->header()->setStretchLastSection(false);
  // Only Message (column 3) takes the dock's spare width; with the last section not stretched,
  // Actual values keeps its own width.
  table_->header()->setSectionResizeMode(3, QHeaderView::Stretch);
  // The day and the time whole, in the table's own font.
  table_->header()->resizeSection(
      0, table_->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 2 * table_->indentation() / 3 + 12);
  layout->addWidget(table_);
  auto* save = new QPushButton(QStringLiteral("Save log..."), this);
  save->setObjectName(QStringLiteral("saveLog"));
  connect(save, &QPushButton::clicked, this, &LogDock::AskSave);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  layout->addLayout(buttons);
}

// The line comes by value so its message and values can be flattened before they are shown and
// stored. The day is read from the clock at the call, not from line.time, so a line added just
// after midnight carries the new day.
void LogDock::Add(LogLine line) {
  line.message = OneLine(line.message);
  line.values = OneLine(line.values);
  // A shift runs past midnight: the day stands with the time.
  const QString day = QDate::currentDate().toString(Qt::ISODate);
  auto* item = new QTreeWidgetItem({day + QLatin1Char(' ') + line.time, line.operation, line.result, line.message, line.recordId, line.values});
  item->setToolTip(3, line.message);
  item->setToolTip(5, line.values);
  // Every result but "done" marks the Result cell red, for example "refused", "failed" or a
  // settings "warning".
  if (line.result != QLatin1String("done")) item->setForeground(2, QColor(0xb0, 0x30, 0x20));
  table_->addTopLevelItem(item);
  table_->scrollToItem(item);
  // lines_ and days_ grow together, one entry per call; Save pairs them by index.
  lines_.push_back(std::move(line));
  days_.push_back(day);
}

bool LogDock::Save(const QString& path) const {
  QFile file(path);
  // Truncate replaces an existing file rather than appending to it; Text mode writes each '\n' as
  // the platform's line ending.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&file);
  out << "time\toperation\tresult\tmessage\trecord\tactual values\n";
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const LogLine& l = lines_[i];
    out << days_[i] << ' ' << l.time << '\t' << l.operation << '\t' << l.result << '\t' << l.message << '\t' << l.recordId << '\t' << l.values
        << '\n';
  }
  out.flush();
  // A write error shows only after the flush, so the result is read from the file's error state
  // here; a failed open has already returned false.
  return file.error() == QFileDevice::NoError;
}

void LogDock::AskSave() {
  // Saving runs in the callback once a path is chosen; a failed Save shows a warning box that
  // names the path.
  AskSavePath(this, QStringLiteral("Save the log"), QStringLiteral("tessaro-log.tsv"),
              QStringLiteral("Tab-separated files (*.tsv);;All files (*)"), [this](const QString& path) {
                if (!Save(path)) {
                  OpenHostBox(this, QMessageBox::Warning, QStringLiteral("Log"), QStringLiteral("Cannot write %1.").arg(path));
                }
              });
}

}  // namespace kv
